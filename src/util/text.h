#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "util/json.h"

namespace util {

// Equality under simple case folding, for texts compared with ASCII ones (origins, host names,
// member names): ASCII letters, the Kelvin sign and the long s fold to their ASCII letters.
inline bool EqualFold(std::string_view a, std::string_view b) {
  return json::FoldName(a) == json::FoldName(b);
}

inline std::string TrimRight(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return std::string(s);
}

// Without the white space at both ends, Unicode's as well as ASCII's.
std::string TrimSpace(std::string_view s);

}  // namespace util

namespace util {

// A string in double quotes with backslash escapes, as "%q" prints it: `"` and `\` escaped,
// control characters and bytes that are not UTF-8 written as escapes, printable text kept.
std::string Quote(std::string_view s);

// Unicode's simple lower case of every letter; bytes that are not UTF-8 stay as they are.
std::string ToLower(std::string_view s);

// The UTF-8 character at s[i]: its code point and length, or -1 and 1 where the bytes are not
// UTF-8 (overlong forms and surrogates included).
std::pair<long, size_t> DecodeRune(std::string_view s, size_t i);

// Whether the text is well-formed UTF-8 throughout.
bool ValidUTF8(std::string_view s);

// Number of characters (code points) of UTF-8 text; a stray byte counts as one.
size_t RuneCount(std::string_view s);

}  // namespace util
