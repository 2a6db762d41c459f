// What the file service asks the file system about items: status with and without following
// links, and folder listings that report link-like entries without following them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sys/error.h"

namespace sys {

struct FileInfo {
  std::string name;
  bool isDir = false;
  // Link-like: a symbolic link elsewhere; on Windows a reparse point that names another place
  // (symbolic links, junctions, mount points). Cloud placeholders and the like are plain items.
  bool isLink = false;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
};

// The status of the item, following links; `name` is the last element of `path`.
util::Result<FileInfo> Stat(const std::string& path);

// The status of the item itself: a link at the end of `path` is described, not followed
// (`isLink` set, never a folder when it is a name surrogate).
util::Result<FileInfo> StatNoFollow(const std::string& path);

// Every entry of a folder as the listing reports it, without following links; a link to a
// folder is not a folder here. "." and ".." are left out. Entries that vanish while the folder
// is read are left out.
util::Result<std::vector<FileInfo>> ReadDir(const std::string& path);

// The same listing with names and kinds only (folder, link-like): where the system can tell the
// kind without a status query per entry, sizes and times are left empty. For walks that look at
// names and need the rest only for a few entries.
util::Result<std::vector<FileInfo>> ReadDirNames(const std::string& path);

}  // namespace sys
