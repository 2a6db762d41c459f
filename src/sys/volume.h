// What the services ask about volumes: the space of the one that holds a path, whether a path is
// a volume's own root, which volumes there are, and the hidden mark the recycle folder carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The roots of the volumes to start browsing from, in order: the drive letters the system
// reports whose root answers ("C:\", "D:\"); natively "/". The letters are examined side by side,
// and one that has not answered within about a second (a network drive whose server is gone, a
// reader without a card) is left out, so the list never hangs on it.
std::vector<std::string> DriveRoots();

// Marks the item hidden where the file system has such a mark (Windows); failures are ignored.
void MarkHidden(const std::string& path);

}  // namespace sys
