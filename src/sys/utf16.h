// UTF-8 inside the program, UTF-16 at Win32 calls: the one place that converts (Windows only).
#pragma once

#include <string>
#include <string_view>

namespace sys {

// Invalid sequences become U+FFFD rather than an empty string, so a conversion never drops text.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// Whether the text has no unpaired surrogate: only then does it convert to UTF-8 and back.
bool ValidUTF16(std::wstring_view s);

// The form of a path for file calls: every absolute path gets the "\\?\" prefix ("\\?\UNC\"
// for a share). It lifts the MAX_PATH limit and makes the system take names literally, so a name
// means the same at every depth (a reserved device name or a trailing dot is never reinterpreted
// in a short path only). The paths here are already clean (no "." or ".." elements), as the
// prefix requires; relative paths stay as they are.
std::wstring LongPath(std::wstring path);
std::wstring WidePath(std::string_view utf8);

}  // namespace sys
