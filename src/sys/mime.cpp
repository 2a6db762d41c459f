/*
 * Answers lookups from one table that is built at the first call: the built-in list goes in first,
 * then the system's types through the same Set, so a later entry replaces an earlier one. Set and
 * Find both lower-case the extension, which makes lookups independent of letter case.
 * ParseMimeTypes is separate from the table: it turns the text of a types file into pairs that a
 * caller can pass to Set.
 */
#include "sys/mime.h"

#include "util/text.h"

#include <array>

namespace sys {
namespace {

struct Builtin {
  std::string_view extension;
  std::string_view type;
};

// Types a browser can show or that people download most, so that the answer does not depend on
// what happens to be installed.
constexpr std::array kBuiltin = {
    Builtin{".ai", "application/postscript"},
    Builtin{".apk", "application/vnd.android.package-archive"},
    Builtin{".apng", "image/apng"},
    Builtin{".avif", "image/avif"},
    Builtin{".bin", "application/octet-stream"},
    Builtin{".bmp", "image/bmp"},
    Builtin{".com", "application/octet-stream"},
    Builtin{".css", "text/css"},
    Builtin{".csv", "text/csv"},
    Builtin{".doc", "application/msword"},
    Builtin{".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    Builtin{".ehtml", "text/html"},
    Builtin{".eml", "message/rfc822"},
    Builtin{".eps", "application/postscript"},
    Builtin{".exe", "application/octet-stream"},
    Builtin{".flac", "audio/flac"},
    Builtin{".gif", "image/gif"},
    Builtin{".gz", "application/gzip"},
    Builtin{".htm", "text/html"},
    Builtin{".html", "text/html"},
    Builtin{".ico", "image/vnd.microsoft.icon"},
    Builtin{".ics", "text/calendar"},
    Builtin{".jfif", "image/jpeg"},
    Builtin{".jpeg", "image/jpeg"},
    Builtin{".jpg", "image/jpeg"},
    Builtin{".js", "text/javascript"},
    Builtin{".json", "application/json"},
    Builtin{".m4a", "audio/mp4"},
    Builtin{".mjs", "text/javascript"},
    Builtin{".mp3", "audio/mpeg"},
    Builtin{".mp4", "video/mp4"},
    Builtin{".oga", "audio/ogg"},
    Builtin{".ogg", "audio/ogg"},
    Builtin{".ogv", "video/ogg"},
    Builtin{".opus", "audio/ogg"},
    Builtin{".pdf", "application/pdf"},
    Builtin{".pjp", "image/jpeg"},
    Builtin{".pjpeg", "image/jpeg"},
    Builtin{".png", "image/png"},
    Builtin{".ppt", "application/vnd.ms-powerpoint"},
    Builtin{".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    Builtin{".ps", "application/postscript"},
    Builtin{".rdf", "application/rdf+xml"},
    Builtin{".rtf", "application/rtf"},
    Builtin{".shtml", "text/html"},
    Builtin{".svg", "image/svg+xml"},
    Builtin{".text", "text/plain"},
    Builtin{".tif", "image/tiff"},
    Builtin{".tiff", "image/tiff"},
    Builtin{".txt", "text/plain"},
    Builtin{".vtt", "text/vtt"},
    Builtin{".wasm", "application/wasm"},
    Builtin{".wav", "audio/wav"},
    Builtin{".weba", "audio/webm"},
    Builtin{".webm", "video/webm"},
    Builtin{".webp", "image/webp"},
    Builtin{".xbl", "text/xml"},
    Builtin{".xbm", "image/x-xbitmap"},
    Builtin{".xht", "application/xhtml+xml"},
    Builtin{".xhtml", "application/xhtml+xml"},
    Builtin{".xls", "application/vnd.ms-excel"},
    Builtin{".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    Builtin{".xml", "text/xml"},
    Builtin{".xsl", "text/xml"},
    Builtin{".zip", "application/zip"},
};
static_assert(kBuiltin.size() == 65);

// Compares with fixed characters, so neither the locale nor a negative char from a non-ASCII byte
// matters. Counting '\r' as space drops the end of a CRLF line.
bool space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

MimeTable MimeTable::Builtin() {
  MimeTable t;
  for (const auto& b : kBuiltin) t.Set(b.extension, b.type);
  return t;
}

// "text/css" is stored as "text/css; charset=utf-8", while "image/png" is stored as it is. An
// ignored call leaves an earlier entry for the extension in place.
void MimeTable::Set(std::string_view extension, std::string_view type) {
  type = trim(type);
  if (extension.empty() || type.empty()) return;
  std::string value(type);
  // The lower-case copy serves the tests alone: "Text/Plain; Charset=x" is recognised as having a
  // charset and keeps its own spelling.
  const std::string lower = util::ToLowerASCII(type);
  if (lower.starts_with("text/") && lower.find("charset=") == std::string::npos)
    value += "; charset=utf-8";
  types_[util::ToLowerASCII(extension)] = std::move(value);
}

std::string MimeTable::Find(std::string_view extension) const {
  auto it = types_.find(util::ToLowerASCII(extension));
  return it == types_.end() ? "" : it->second;
}

// The line "text/html html htm # web" gives (".html", "text/html") and (".htm", "text/html"), in
// that order.
std::vector<std::pair<std::string, std::string>> ParseMimeTypes(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line without a newline takes all that is left, so the text becomes empty and the loop
    // ends.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> fields;
    while (true) {
      while (!line.empty() && space(line.front())) line.remove_prefix(1);
      if (line.empty()) break;
      size_t end = 0;
      while (end < line.size() && !space(line[end])) ++end;
      fields.push_back(line.substr(0, end));
      line.remove_prefix(end);
    }
    // Field 0 is the type, so the extensions start at 1. A blank line, or a type without
    // extensions, adds nothing.
    for (size_t i = 1; i < fields.size(); ++i)
      out.emplace_back("." + std::string(fields[i]), std::string(fields[0]));
  }
  return out;
}

std::string MimeType(std::string_view extension) {
  // The language runs this initializer once even when several threads call first, and the table is
  // const afterwards, so lookups need no lock. Types registered later are not seen until the
  // process starts again.
  static const MimeTable table = [] {
    MimeTable t = MimeTable::Builtin();
    addSystemMimeTypes(t);
    return t;
  }();
  return table.Find(extension);
}

}  // namespace sys
