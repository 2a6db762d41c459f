// Folders opened for walks through a tree: searches and counts that read many folders, often
// from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sys/dir.h"
#include "sys/error.h"
#include "sys/native_handle.h"
#include "sys/stop.h"

namespace sys {

// A folder opened for a walk through a tree. Its subfolders are opened through it, and a link put
// in a subfolder's place after the listing is refused rather than entered. One thread lists it;
// others may open its subfolders and ask about its entries meanwhile.
class WalkDir {
 public:
  // The folder at `path` itself: a link at the end of `path` is refused.
  static util::Result<WalkDir> Open(const std::string& path);

  // The path it was opened by, joined with the names of later opens: for messages.
  const std::string& path() const { return path_; }

  // The entry `name` as a folder to walk; a link at its end is refused.
  util::Result<WalkDir> Child(const std::string& name) const;
  // Every entry but "." and "..", once for each folder opened, in no particular order, with its
  // name and kind (folder, link-like); with `sizes`, the size and time of every entry that is
  // neither folder nor link too. Entries that vanish meanwhile are left out. Once `stop` (when
  // given) stops, it returns early with part of the listing, which is of no use then.
  util::Result<std::vector<FileInfo>> List(bool sizes, const StopContext* stop = nullptr) const;
  // The entry's status without following a link at its end.
  util::Result<FileInfo> StatNoFollow(const std::string& name) const;

 private:
  WalkDir(std::intptr_t handle, std::string path, std::wstring wide = {})
      : handle_(handle), path_(std::move(path)), wide_(std::move(wide)) {}
  NativeHandle handle_;  // the folder's descriptor; none where listings go by name (Windows)
  std::string path_;
  std::wstring wide_;  // the long form of the path, where listings go by name
};

}  // namespace sys
