// UTF-8 inside the program, UTF-16 at Win32 calls: the one place that converts (Windows only).
#pragma once

#include <string>
#include <string_view>

namespace sys {

// Invalid sequences become U+FFFD rather than an empty string, so a conversion never drops text.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The form of a path for file calls. Windows refuses plain paths of MAX_PATH characters or more
// (folders from 248), so a long absolute path gets the "\\?\" prefix ("\\?\UNC\" for a share),
// which lifts the limit. The paths here are already clean (no "." or ".." elements), as the
// prefix requires; short ones stay as they are.
std::wstring LongPath(std::wstring path);
std::wstring WidePath(std::string_view utf8);

}  // namespace sys
