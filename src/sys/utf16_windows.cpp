/*
 * Converts text between UTF-8 and UTF-16 through the Win32 calls and shapes paths for file calls.
 * WidePath chains the two steps: Widen first, then LongPath on the result. Nothing is kept between
 * calls.
 */
#include <windows.h>

#include <algorithm>

#include "sys/utf16.h"

namespace sys {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures and the second fills. The length is passed explicitly, so the
  // view needs no terminator and none is counted in n.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring LongPath(std::wstring path) {
  // Tested before the share case below, which would match these prefixes too, as they also begin
  // with two backslashes.
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) return path;
  std::replace(path.begin(), path.end(), L'/', L'\\');
  // "//srv/share/a" has become "\\srv\share\a" by now; dropping its two leading separators gives
  // "\\?\UNC\srv\share\a".
  if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  return path;
}

bool ValidUTF16(std::wstring_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF) {
      if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      // Steps over the low half of the pair, which the next round would otherwise take for an
      // unpaired one.
      ++i;
    } else if (s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

std::wstring WidePath(std::string_view utf8) {
  return LongPath(Widen(utf8));
}

}  // namespace sys
