#pragma once

#include <string>
#include <string_view>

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

inline std::string TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace util

namespace util {

// A string in double quotes with backslash escapes, as "%q" prints it: `"` and `\` escaped,
// control characters and bytes that are not UTF-8 written as escapes, printable text kept.
std::string Quote(std::string_view s);

// Lower case for sorting names: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters;
// other characters stay as they are.
std::string ToLower(std::string_view s);

// Number of characters (code points) of UTF-8 text; a stray byte counts as one.
size_t RuneCount(std::string_view s);

}  // namespace util
