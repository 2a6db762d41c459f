#include <windows.h>

#include "paths/paths.h"
#include "sys/utf16.h"

namespace paths {

const char kSeparator = '\\';
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

namespace detail {

// "C:", "\\server\share", and the device forms "\\.\X" and "\\?\X" (with "UNC\server\share").
size_t volumeNameLen(std::string_view p) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (p.size() >= 2 && p[1] == ':' && letter(p[0])) return 2;
  if (p.size() < 2 || !IsSeparator(p[0]) || !IsSeparator(p[1])) return 0;
  // The end of the element that starts at i.
  auto element = [&](size_t i) {
    while (i < p.size() && !IsSeparator(p[i])) ++i;
    return i;
  };
  if (p.size() >= 4 && (p[2] == '.' || p[2] == '?') && IsSeparator(p[3])) {
    size_t end = element(4);
    std::string_view first = p.substr(4, end - 4);
    if (first.size() == 3 && (first[0] == 'U' || first[0] == 'u') &&
        (first[1] == 'N' || first[1] == 'n') && (first[2] == 'C' || first[2] == 'c') &&
        end < p.size()) {
      size_t server = element(end + 1);
      return server < p.size() ? element(server + 1) : server;
    }
    return end;
  }
  // \\server\share
  size_t server = element(2);
  if (server == 2) return 0;  // "\\" alone or "\\\x" is not a share
  if (server >= p.size()) return server;
  size_t share = element(server + 1);
  return share;
}

// A first element holding ":" must not read as a drive; "\??\" must not read as a device root.
void postClean(std::string& out, size_t volLen) {
  if (volLen != 0) return;
  for (char c : out) {
    if (IsSeparator(c)) break;
    if (c == ':') {
      out.insert(0, ".\\");
      return;
    }
  }
  if (out.size() >= 3 && IsSeparator(out[0]) && out[1] == '?' && out[2] == '?')
    out.insert(0, "\\.");
}

}  // namespace detail

bool IsAbs(std::string_view path) {
  size_t v = detail::volumeNameLen(path);
  if (v == 0) return false;
  if (IsSeparator(path[0]) && IsSeparator(path[1])) return true;  // network or device path
  return path.size() > v && IsSeparator(path[v]);
}

util::Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return CleanPath(path);
  std::wstring wide = sys::Widen(path.empty() ? "." : path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  for (;;) {
    if (n == 0)
      return std::unexpected(sys::SystemError(
          "abs " + std::string(path), {static_cast<int>(GetLastError()), std::system_category()}));
    std::wstring buf(n, L'\0');
    DWORD got = GetFullPathNameW(wide.c_str(), n, buf.data(), nullptr);
    if (got < n) {
      buf.resize(got);
      return CleanPath(sys::Narrow(buf));
    }
    n = got;
  }
}

bool SamePath(std::string_view a, std::string_view b) {
  std::wstring wa = sys::Widen(a), wb = sys::Widen(b);
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace paths
