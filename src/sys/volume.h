// What the file service asks about the volume that holds a path: its space, whether the path is
// the volume's own root, and the hidden attribute the recycle folder carries.
#pragma once

#include <cstdint>
#include <string>

namespace sys {

struct Space {
  // Bytes this user may still use, and the volume's size; both 0 when they cannot be read.
  std::uint64_t free = 0;
  std::uint64_t total = 0;
};

Space DriveSpace(const std::string& path);

// Whether the path, lexically normalised, is its own parent: a drive or a share ("D:\",
// "\\server\share\"); natively "/" alone.
bool IsDriveRoot(const std::string& path);

// Marks the item hidden where the file system has such a mark (Windows); failures are ignored.
void MarkHidden(const std::string& path);

}  // namespace sys
