#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace util {

constexpr char LowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII letters in lower case, every other byte as it is: for tags, tokens and header names,
// whose comparison must not depend on the C locale.
std::string ToLowerASCII(std::string_view s);

bool EqualFoldASCII(std::string_view a, std::string_view b);

// A name as the record's member names and other texts compared with ASCII ones are matched: ASCII
// letters and the two non-ASCII letters that fold to ASCII ones (Kelvin sign, long s) in lower
// case.
std::string FoldName(std::string_view name);

// Equality under that folding (origins, host names, member names).
inline bool EqualFold(std::string_view a, std::string_view b) {
  return FoldName(a) == FoldName(b);
}

inline std::string TrimRight(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return std::string(s);
}

// Whether two secrets are equal, in a time that depends on their lengths alone, never on where
// they first differ. An empty `want` matches nothing.
bool ConstantTimeEqual(std::string_view got, std::string_view want);

// Undoes %XX escapes (and, for a query's parts, "+" for a space); nothing for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view s, bool plusIsSpace);

// Without the white space at both ends, Unicode's as well as ASCII's.
std::string TrimSpace(std::string_view s);

}  // namespace util

namespace util {

// A string in double quotes with backslash escapes, as "%q" prints it: `"` and `\` escaped,
// control characters and bytes that are not UTF-8 written as escapes, printable text kept.
std::string Quote(std::string_view s);

// Unicode's simple lower case of every letter; bytes that are not UTF-8 stay as they are.
std::string ToLower(std::string_view s);
// The same, appended to `out`.
void AppendLower(std::string& out, std::string_view s);

// The UTF-8 character at s[i]: its code point and length, or -1 and 1 where the bytes are not
// UTF-8 (overlong forms and surrogates included).
std::pair<long, size_t> DecodeRune(std::string_view s, size_t i);

// Standard base64 (with "+" and "/"), closing "=" signs included.
std::string Base64(std::string_view bytes);

// Whether the text is well-formed UTF-8 throughout.
bool ValidUTF8(std::string_view s);

// Number of characters (code points) of UTF-8 text; a stray byte counts as one.
size_t RuneCount(std::string_view s);

}  // namespace util
