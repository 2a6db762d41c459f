/*
 * Works on path text alone, without asking the disk. CleanPath, Base and Dir set the volume prefix
 * aside, because the separators inside it are not element boundaries, and Dir passes the parent it
 * cuts off through CleanPath. The platform's own file supplies the separators, the length of that
 * prefix and a last adjustment of the cleaned text.
 */
#include "paths/paths.h"

namespace paths {

const util::Error ErrOutside("path is outside the shared folder");

namespace detail {
// The platform files define these two without seeing these declarations, so a changed parameter
// list shows up only when linking.
size_t volumeNameLen(std::string_view path);
void postClean(std::string& out, size_t volLen);
}  // namespace detail

std::string VolumeName(std::string_view path) {
  return std::string(path.substr(0, detail::volumeNameLen(path)));
}

std::string CleanPath(std::string_view original) {
  const size_t volLen = detail::volumeNameLen(original);
  std::string_view path = original.substr(volLen);
  std::string vol(original.substr(0, volLen));
  for (char& c : vol)
    if (IsSeparator(c)) c = kSeparator;
  if (path.empty()) {
    // A bare network share stays as it is; a bare drive means its current folder.
    if (volLen > 1 && IsSeparator(original[0]) && IsSeparator(original[1])) return vol;
    return vol + ".";
  }
  const bool rooted = IsSeparator(path[0]);
  const size_t n = path.size();
  std::string out;
  // `dotdot` is the length of `out` that a ".." must not cut into: the root separator or the
  // leading ".." elements. "a/../../b" takes `out` through "a", "", ".." (`dotdot` is now 2) and
  // "../b"; in "/../a" the ".." is dropped, giving "/a".
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back(kSeparator);
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && !IsSeparator(out.back())) out.pop_back();
        if (out.size() > dotdot && IsSeparator(out.back())) out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back(kSeparator);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(kSeparator);
      for (; r < n && !IsSeparator(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  // Dropping elements can bring a misleading one to the front: on Windows "a/../c:x" shrinks to
  // "c:x", which this step turns into ".\c:x".
  detail::postClean(out, volLen);
  return vol + out;
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(detail::volumeNameLen(path));
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  const size_t volLen = detail::volumeNameLen(path);
  size_t i = path.size();
  while (i > volLen && !IsSeparator(path[i - 1])) --i;
  std::string dir = CleanPath(path.substr(volLen, i - volLen));
  // A network share with nothing after it is the share itself.
  if (dir == "." && volLen > 2) return std::string(path.substr(0, volLen));
  return std::string(path.substr(0, volLen)) + dir;
}

}  // namespace paths
