#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "paths/final.h"

namespace paths {
namespace {

std::error_code lastErrno() {
  return {errno, std::generic_category()};
}

}  // namespace

util::Result<std::string> finalPath(std::string_view path) {
  const std::string p(path);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(sys::SystemError("final path of " + p, lastErrno()));
  return std::string(real.get());
}

util::Result<bool> existsNoFollow(std::string_view path) {
  const std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) return true;
  // ENOTDIR: a file stands where a folder on the way should be; like a missing folder on Windows.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(sys::SystemError("lstat " + p, lastErrno()));
}

}  // namespace paths
