// UTF-8 inside the program, UTF-16 at Win32 calls: the one place that converts (Windows only).
#pragma once

#include <string>
#include <string_view>

namespace sys {

// Invalid sequences become U+FFFD rather than an empty string, so a conversion never drops text.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace sys
