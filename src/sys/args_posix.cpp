/*
 * Copies the arguments out of argv and reads the program's path from /proc, with a larger buffer
 * for each retry.
 */
#include <unistd.h>

#include "sys/args.h"

namespace sys {

std::vector<std::string> Arguments(int argc, char** argv) {
  // With argc 0 there is no name to skip, so the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

util::Result<std::string> ExecutablePath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::unexpected(SystemError("own program", LastError()));
    // A full buffer may hold a cut path.
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace sys
