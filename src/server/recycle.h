// The recycle folder of a shared folder and the manifest that remembers where its items came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "util/time.h"

namespace server {

inline constexpr std::string_view kRecycleDir = ".orvane-helper-recycle";

// Whether a name spells the recycle folder: in any letter case, and with the trailing dots and
// spaces that Windows drops from a name.
bool isRecycleName(std::string_view name);

// Whether an existing item is the recycle folder or lies inside it, however its path spells it
// (a Windows short name reaches it too).
bool insideRecycle(const std::string& rootPath, const std::string& itemPath);

// One deleted item still held.
struct Recycled {
  std::string id;
  std::string name;
  std::string from;
  std::string type;
  std::int64_t size = 0;
  util::Time deletedAt;
};

// The recycle folder inside the root's folder.
std::string recycleDir(const std::string& rootPath);

// The records of the root's manifest; none when there is no manifest yet.
util::Result<std::vector<Recycled>> readManifest(const std::string& rootPath);

// Replaces the manifest with `records` in one rename, creating the hidden recycle folder first.
util::Result<> writeManifest(const std::string& rootPath, const std::vector<Recycled>& records);

// The manifest's text: an array of records with two-space indentation, "[]" when empty.
std::string manifestText(const std::vector<Recycled>& records);

// A new id for a deleted item: 16 lower-case hexadecimal digits.
std::string randomID();

}  // namespace server
