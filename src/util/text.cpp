/*
 * Text helpers that work on bytes held in string views and keep no state. Quoting, lowering,
 * counting, trimming and validating walk the text with DecodeRune, which gives a code point and
 * the number of bytes to advance, or -1 and a single byte for a sequence it rejects, so these
 * loops move on even through broken text. The ASCII, percent and Base64 helpers go by bytes and
 * never decode characters.
 */
#include "util/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace util {

// Requires i < s.size(), as the first byte is read unchecked. A rejected sequence takes up one
// byte only, so the caller tries again at the very next one.
std::pair<long, size_t> DecodeRune(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return {-1, 1};
  // The shift leaves the payload bits of the lead byte: five for n = 2, four for 3, three for 4.
  // C3 A9 starts as 3, then 3 << 6 | 0x29 gives 0xE9.
  long cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (d & 0x3F);
  }
  // Refuses code points written longer than needed (E0 80 80 would be 0), those above 0x10FFFF and
  // surrogates.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return {-1, 1};
  return {cp, n};
}

namespace {

// Decides what Quote copies as it is: controls, the soft hyphen, zero-width and direction marks,
// line separators, private use and code points ending in FFFE or FFFF are refused, as they would
// be invisible or misleading in a message.
bool printable(long cp) {
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0xAD) return false;
  if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
      (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
      (cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000 || (cp & 0xFFFE) == 0xFFFE)
    return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  char buf[32];
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = DecodeRune(s, i);
    if (cp < 0) {
      // Shows the raw byte itself; n is 1 here, so each rejected byte gets its own escape.
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (printable(cp)) {
      out.append(s.substr(i, n));
    } else {
      switch (cp) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (cp < 0x80) {
            std::snprintf(buf, sizeof buf, "\\x%02lx", cp);
          } else if (cp < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04lx", cp);
          } else {
            std::snprintf(buf, sizeof buf, "\\U%08lx", cp);
          }
          out += buf;
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

namespace {

// Code points from first to last, taken every step, that lower by adding distance.
struct LowerRun {
  long first, last, distance, step;
};

// The runs must be in ascending order and must not overlap, since lowerRune finds them by binary
// search on last.
constexpr LowerRun kLowerRuns[] = {
#include "util/lower_table.inc"
};

long lowerRune(long c) {
  if (c < 0x80) return LowerASCII(static_cast<char>(c));
  auto run = std::lower_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                              [](const LowerRun& r, long v) { return r.last < v; });
  // The search finds the first run ending at or after c, which may still begin beyond it. With a
  // step of 2, only first, first + 2 and so on change; those between stay as they are.
  if (run == std::end(kLowerRuns) || c < run->first || (c - run->first) % run->step != 0) return c;
  return c + run->distance;
}

bool isSpace(long c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The inverse of DecodeRune for valid code points; it checks nothing, so a -1 must be handled
// before the call, as AppendLower does.
void appendUTF8(std::string& out, long c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendLower(out, s);
  return out;
}

void AppendLower(std::string& out, std::string_view s) {
  // Most names are ASCII: those go byte by byte, without decoding, which searches and large
  // listings do for every entry they meet.
  if (std::all_of(s.begin(), s.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : s) out.push_back(LowerASCII(c));
    return;
  }
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = DecodeRune(s, i);
    if (cp < 0) {
      // A rejected byte is kept unchanged, so broken names keep their distinct bytes.
      out.push_back(s[i]);
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(lowerRune(cp)));
    } else {
      appendUTF8(out, lowerRune(cp));
    }
    i += n;
  }
}

// A rejected byte counts as one character.
size_t RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) i += DecodeRune(s, i).second;
  return count;
}

std::string TrimSpace(std::string_view s) {
  size_t begin = 0, end = s.size();
  while (begin < end) {
    auto [cp, n] = DecodeRune(s, begin);
    if (!isSpace(cp)) break;
    begin += n;
  }
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [cp, n] = DecodeRune(s, start);
    // The character must end exactly at end; stray continuation bytes after a space therefore stop
    // the trimming instead of being cut off with it.
    if (!isSpace(cp) || start + n != end) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [rune, len] = DecodeRune(s, i);
    if (rune < 0) return false;
    i += len;
  }
  return true;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerASCII(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// An empty want matches nothing, not even an empty got. Differences are gathered over the full
// length, so the time taken does not tell where the first one lies.
bool ConstantTimeEqual(std::string_view got, std::string_view want) {
  if (want.empty() || got.size() != want.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < want.size(); ++i) diff |= static_cast<unsigned char>(got[i] ^ want[i]);
  return diff == 0;
}

std::optional<std::string> PercentDecode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plusIsSpace) {
      out.push_back(' ');
    } else if (s[i] == '%') {
      // Two more bytes must follow the percent sign: "%4" fails, while "%41" gives 4 * 16 + 1, the
      // letter A. A bad first digit makes lo negative too, so one test covers both.
      const int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
      const int lo = hi < 0 ? -1 : hexValue(s[i + 2]);
      if (lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerASCII(c);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerASCII(x) == LowerASCII(y);
         });
}

// Beyond ASCII letters, folds the two other characters whose case folding is an ASCII letter, so
// they match k and s; other bytes pass unchanged.
std::string FoldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      out.push_back('k');
      // The loop's own increment skips the last byte of the sequence.
      i += 2;
    } else if (name.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      out.push_back('s');
      i += 1;
    } else {
      out.push_back(LowerASCII(name[i]));
    }
  }
  return out;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // A short last group is filled with zero bits, and n bytes yield n + 1 letters before the
    // padding: the single byte "M" gives "TQ==".
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k)
      out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

}  // namespace util
