/*
 * Answers the volume questions on POSIX from statvfs and lexical path rules.
 */
#include <sys/statvfs.h>

#include <filesystem>

#include "sys/fs.h"
#include "sys/volume.h"

namespace sys {

Space DriveSpace(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return {};
  // Both counts are in units of f_frsize, and widening first keeps the product in 64 bits.
  return {static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
          static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize};
}

bool IsDriveRoot(const std::string& path) {
  const std::filesystem::path p = ToPath(path).lexically_normal();
  // An empty path equals its own empty parent, hence the first test.
  return !p.empty() && p.parent_path() == p;
}

std::vector<std::string> DriveRoots() {
  return {"/"};
}

void MarkHidden(const std::string&) {}

}  // namespace sys
