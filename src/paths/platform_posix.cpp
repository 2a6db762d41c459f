/*
 * Supplies the POSIX half of the path code: "/" is the one separator, no path has a volume, and
 * names compare byte by byte.
 */
#include <unistd.h>

#include <cerrno>

#include "paths/paths.h"

namespace paths {

const char kSeparator = '/';
bool IsSeparator(char c) {
  return c == '/';
}

namespace detail {
size_t volumeNameLen(std::string_view) {
  return 0;
}
void postClean(std::string&, size_t) {}
}  // namespace detail

bool IsAbs(std::string_view path) {
  return path.starts_with('/');
}

util::Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return CleanPath(path);
  std::string cwd(4096, '\0');
  // ERANGE means the buffer is too small, so it doubles from 4096 to 8192 and so on; another error
  // ends the call.
  while (!::getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE)
      return std::unexpected(sys::SystemError("getwd", {errno, std::generic_category()}));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return CleanPath(cwd + "/" + std::string(path));
}

bool SamePath(std::string_view a, std::string_view b) {
  return a == b;
}

}  // namespace paths
