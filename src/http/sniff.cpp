/*
 * Names the content type of a file from its leading bytes. DetectContentType cuts the input to
 * kSniffLen, skips leading whitespace to get a second view, and hands both views to matches for
 * one table entry after another. The kind of an entry decides which view is read and how it is
 * compared. When no entry matches, a scan for control bytes separates plain text from unknown
 * binary data. Nothing is kept between calls.
 */
#include "http/sniff.h"

#include <array>
#include <cstdint>

namespace http {
namespace {

using namespace std::string_view_literals;

bool whitespace(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

enum class Kind {
  kHtml,    // a markup opening after whitespace, any ASCII case, then a space or ">"
  kXml,     // the pattern after whitespace
  kPrefix,  // the pattern at the very start
  kMasked,  // the pattern where the mask has bits set
  kMp4,     // an "ftyp" box that names an mp4 brand
};

// The mask is read for kMasked only and must then be at least as long as the pattern, since masked
// indexes both by the same position. A kMp4 entry leaves its pattern empty because mp4 does its
// own parsing.
struct Signature {
  Kind kind;
  std::string_view pattern;
  std::string_view type;
  std::string_view mask = {};
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";
// Ignores bytes 4 to 7, which differ from file to file, and compares the four before and the four
// after. It covers 12 bytes, so the 14-byte WebP pattern brings a longer mask. The sv suffix keeps
// the embedded zeros; without it the view would end at the first one, after 4 bytes.
constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv;

// In the order they are tried: the first match wins.
constexpr std::array kSignatures = {
    Signature{Kind::kHtml, "<!DOCTYPE HTML", kHtml},
    Signature{Kind::kHtml, "<HTML", kHtml},
    Signature{Kind::kHtml, "<HEAD", kHtml},
    Signature{Kind::kHtml, "<SCRIPT", kHtml},
    Signature{Kind::kHtml, "<IFRAME", kHtml},
    Signature{Kind::kHtml, "<H1", kHtml},
    Signature{Kind::kHtml, "<DIV", kHtml},
    Signature{Kind::kHtml, "<FONT", kHtml},
    Signature{Kind::kHtml, "<TABLE", kHtml},
    Signature{Kind::kHtml, "<A", kHtml},
    Signature{Kind::kHtml, "<STYLE", kHtml},
    Signature{Kind::kHtml, "<TITLE", kHtml},
    Signature{Kind::kHtml, "<B", kHtml},
    Signature{Kind::kHtml, "<BODY", kHtml},
    Signature{Kind::kHtml, "<BR", kHtml},
    Signature{Kind::kHtml, "<P", kHtml},
    Signature{Kind::kHtml, "<!--", kHtml},
    Signature{Kind::kXml, "<?xml", "text/xml; charset=utf-8"},
    Signature{Kind::kPrefix, "%PDF-", "application/pdf"},
    Signature{Kind::kPrefix, "%!PS-Adobe-", "application/postscript"},
    // Byte-order marks.
    Signature{Kind::kPrefix, "\xFE\xFF", "text/plain; charset=utf-16be"},
    Signature{Kind::kPrefix, "\xFF\xFE", "text/plain; charset=utf-16le"},
    Signature{Kind::kPrefix, "\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    // Images.
    Signature{Kind::kPrefix, "\0\0\x01\0"sv, "image/x-icon"},
    Signature{Kind::kPrefix, "\0\0\x02\0"sv, "image/x-icon"},
    Signature{Kind::kPrefix, "BM", "image/bmp"},
    Signature{Kind::kPrefix, "GIF87a", "image/gif"},
    Signature{Kind::kPrefix, "GIF89a", "image/gif"},
    Signature{Kind::kMasked, "RIFF\0\0\0\0WEBPVP"sv, "image/webp",
              "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv},
    Signature{Kind::kPrefix, "\x89PNG\r\n\x1A\n", "image/png"},
    Signature{Kind::kPrefix, "\xFF\xD8\xFF", "image/jpeg"},
    // Audio and video.
    Signature{Kind::kPrefix, ".snd", "audio/basic"},
    Signature{Kind::kMasked, "FORM\0\0\0\0AIFF"sv, "audio/aiff", kRiffMask},
    Signature{Kind::kPrefix, "ID3", "audio/mpeg"},
    Signature{Kind::kPrefix, "OggS\0"sv, "application/ogg"},
    Signature{Kind::kPrefix, "MThd\0\0\0\x06"sv, "audio/midi"},
    Signature{Kind::kMasked, "RIFF\0\0\0\0AVI "sv, "video/avi", kRiffMask},
    Signature{Kind::kMasked, "RIFF\0\0\0\0WAVE"sv, "audio/wave", kRiffMask},
    Signature{Kind::kMp4, "", "video/mp4"},
    Signature{Kind::kPrefix, "\x1A\x45\xDF\xA3", "video/webm"},
    // Fonts: an embedded OpenType font has "LP" after 34 bytes of anything.
    Signature{Kind::kMasked,
              "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv,
              "application/vnd.ms-fontobject",
              "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF"sv},
    Signature{Kind::kPrefix, "\0\x01\0\0"sv, "font/ttf"},
    Signature{Kind::kPrefix, "OTTO", "font/otf"},
    Signature{Kind::kPrefix, "ttcf", "font/collection"},
    Signature{Kind::kPrefix, "wOFF", "font/woff"},
    Signature{Kind::kPrefix, "wOF2", "font/woff2"},
    // Archives and WebAssembly.
    Signature{Kind::kPrefix, "\x1F\x8B\x08", "application/x-gzip"},
    Signature{Kind::kPrefix, "PK\x03\x04", "application/zip"},
    Signature{Kind::kPrefix, "Rar!\x1A\x07\0"sv, "application/x-rar-compressed"},
    Signature{Kind::kPrefix, "Rar!\x1A\x07\x01\0"sv, "application/x-rar-compressed"},
    Signature{Kind::kPrefix, "7z\xBC\xAF\x27\x1C", "application/x-7z-compressed"},
    Signature{Kind::kPrefix, "\0asm"sv, "application/wasm"},
};

bool htmlTag(std::string_view data, std::string_view tag) {
  // The extra byte is the one that must end the tag, so "<br" alone is too short for "<BR" while
  // "<br>" is enough.
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    auto d = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done only where the tag has a
    // letter: '<' (0x3C) would become 0x1C and could never match.
    if (tag[i] >= 'A' && tag[i] <= 'Z') d &= 0xDF;
    if (d != static_cast<unsigned char>(tag[i])) return false;
  }
  // The ending byte keeps short tags from matching longer ones: "<B" rejects "<body>" at the 'o',
  // which leaves it to the "<BODY" entry.
  return data[tag.size()] == ' ' || data[tag.size()] == '>';
}

// Only the data is masked, so the pattern must hold zero bits wherever the mask does, or it can
// never match.
bool masked(std::string_view data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i)
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i]))
      return false;
  return true;
}

// Reads the box as a 4-byte big-endian size, "ftyp", a brand at 8, a version at 12 and more brands
// from 16 on. With a size of 24, the offsets tried are 8, 16 and 20.
bool mp4(std::string_view data) {
  if (data.size() < 12) return false;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended, and the 32-bit
  // unsigned result can be shifted by 24 without overflow.
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  const uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // The whole box must lie within the bytes given, which together with the multiple of 4 keeps
  // every brand read below in range. A size of 0 passes here, but the loop then never runs and the
  // answer is false.
  if (boxSize % 4 != 0 || data.size() < boxSize || data.substr(4, 4) != "ftyp") return false;
  for (size_t at = 8; at < boxSize; at += 4) {
    if (at == 12) continue;  // the minor version, not a brand
    // Three letters are compared, so "mp41" and "mp42" both count.
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// Markup may follow whitespace and is tested on the trimmed view; the other kinds count their
// offsets from the true start of the file and need the untrimmed data.
bool matches(const Signature& s, std::string_view data, std::string_view trimmed) {
  switch (s.kind) {
    case Kind::kHtml:
      return htmlTag(trimmed, s.pattern);
    case Kind::kXml:
      return trimmed.starts_with(s.pattern);
    case Kind::kPrefix:
      return data.starts_with(s.pattern);
    case Kind::kMasked:
      return masked(data, s.pattern, s.mask);
    case Kind::kMp4:
      return mp4(data);
  }
  return false;
}

// Control bytes that text never holds (tab, line and form feed, carriage return and escape it may).
bool binary(unsigned char b) {
  // Bytes from 0x7F up are not counted as binary, so UTF-8 text passes.
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  data = data.substr(0, kSniffLen);
  size_t firstNonWS = 0;
  while (firstNonWS < data.size() && whitespace(static_cast<unsigned char>(data[firstNonWS])))
    ++firstNonWS;
  // For empty or all-whitespace input this is an empty view, no signature matches, and the result
  // is plain text.
  const std::string_view trimmed = data.substr(firstNonWS);
  for (const Signature& s : kSignatures)
    if (matches(s, data, trimmed)) return std::string(s.type);
  // The skipped bytes need no scan, as none of the whitespace bytes is a binary one.
  for (char c : trimmed)
    if (binary(static_cast<unsigned char>(c))) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace http
