// Content types: by the name's extension, and by the first bytes when the name says nothing.
#include <gtest/gtest.h>

#include "http/sniff.h"
#include "sys/mime.h"

using namespace std::string_literals;

// The key is the extension with its dot, in any case: ".JPG" and ".Jpeg" both give image/jpeg,
// while "jpg" without the dot gives "". An empty result is how Find says that it has no type, as
// for ".tar".
TEST(Mime, BuiltinListByExtension) {
  const sys::MimeTable table = sys::MimeTable::Builtin();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".jpg", "image/jpeg"},
      {".JPG", "image/jpeg"},
      {".Jpeg", "image/jpeg"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".bin", "application/octet-stream"},
      {".exe", "application/octet-stream"},
      {".ico", "image/vnd.microsoft.icon"},
      {".gz", "application/gzip"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".webm", "video/webm"},
      {".wasm", "application/wasm"},
      {"jpg", ""},
      {".tar", ""},
      {"", ""},
  };
  for (const auto& [ext, want] : cases) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(table.Find(ext), want);
  }
}

// Set replaces or adds single entries over the built-in list and leaves the rest, such as ".pdf",
// alone. A text type given without a charset comes back with utf-8 added; one that names its
// charset keeps it.
TEST(Mime, SystemTypesOverlayWithTheCharsetRule) {
  sys::MimeTable table = sys::MimeTable::Builtin();
  // The built-in entry was a text type with a charset; the new one is no text type, so nothing may
  // be added to it.
  table.Set(".xml", "application/xml");
  // Stored in one case and asked for in another, so Set has to fold the key just as Find does.
  table.Set(".Readme", "text/x-readme");
  table.Set(".latin", "text/plain; charset=iso-8859-1");
  table.Set(".raw", " image/x-raw \r\n");
  table.Set(".empty", "");
  EXPECT_EQ(table.Find(".xml"), "application/xml");
  EXPECT_EQ(table.Find(".README"), "text/x-readme; charset=utf-8");
  EXPECT_EQ(table.Find(".latin"), "text/plain; charset=iso-8859-1");
  EXPECT_EQ(table.Find(".raw"), "image/x-raw");
  EXPECT_EQ(table.Find(".empty"), "");
  EXPECT_EQ(table.Find(".pdf"), "application/pdf");
}

// A line holds a type and then its extensions, parted by any run of blanks or tabs. Comments,
// empty lines and a type with no extension give no pairs, and the last line counts even without a
// line end.
TEST(Mime, ParsesMimeTypesFiles) {
  const std::string text =
      "# comment line\n"
      "\n"
      "application/x-alone\n"
      "image/x-pair\t\tpr pair   # trailing comment\r\n"
      "text/x-last last";
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The vectors compare in order, so pairs must come in file order, each extension with a dot put
  // before it. text/x-last stays bare: the charset is the table's work, not the parser's.
  EXPECT_EQ(sys::ParseMimeTypes(text),
            (Pairs{{".pr", "image/x-pair"}, {".pair", "image/x-pair"}, {".last", "text/x-last"}}));
}

TEST(Mime, SystemTableAnswersInAnyCase) {
  // What the system registers may differ from the built-in list, but not for these.
  EXPECT_EQ(sys::MimeType(".TXT"), "text/plain; charset=utf-8");
  EXPECT_EQ(sys::MimeType(".Jpg"), "image/jpeg");
  // Holds only while no system running the tests registers this made-up extension.
  EXPECT_EQ(sys::MimeType(".orvane-unknown"), "");
  EXPECT_EQ(sys::MimeType(""), "");
}

TEST(Sniff, DetectsByTheFirstBytes) {
  struct Case {
    const char* name;
    // A std::string, not a char pointer, since many samples hold NUL bytes; those need the s
    // suffix, or the data would end at the first NUL.
    std::string data;
    const char* want;
  };
  // The mp4 samples start with a four-byte big-endian box length: 0x18 is 24, the whole sample.
  // Brands sit at byte 8 and from byte 16 on; bytes 12 to 15 are the minor version, so "mp4 "
  // there does not count. A length of 0x104, or 260, over 16 bytes of data is no match. The length
  // is a literal of its own because "\x18f" would read the f as a hex digit.
  const std::vector<Case> cases = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"html doctype", "<!DOCTYPE html><p>x", "text/html; charset=utf-8"},
      {"html after whitespace, any case", " \t\r\n<HtMl>", "text/html; charset=utf-8"},
      {"html tag needs an end", "<htmlx>", "text/plain; charset=utf-8"},
      {"html tag at the very end", "<html", "text/plain; charset=utf-8"},
      {"html paragraph", "<p>hello</p>", "text/html; charset=utf-8"},
      {"html comment", "<!-- c -->", "text/html; charset=utf-8"},
      {"xml", "\n<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\0h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\0"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"gif", "GIF89a\x01\0\x01\0"s, "image/gif"},
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"bmp", "BM\x1E\0\0\0"s, "image/bmp"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"icon", "\0\0\x01\0\x01\0"s, "image/x-icon"},
      {"wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"avi", "RIFF\x24\0\0\0AVI LIST"s, "video/avi"},
      {"riff of another kind", "RIFF\x24\0\0\0ABCD"s, "application/octet-stream"},
      {"ogg", "OggS\0\x02"s, "application/ogg"},
      {"midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"mp3 with id3", "ID3\x04\0\0"s, "audio/mpeg"},
      {"mp4 major brand",
       "\0\0\0\x18"
       "ftypmp42\0\0\0\0isommp42"s,
       "video/mp4"},
      {"mp4 compatible brand",
       "\0\0\0\x18"
       "ftypisom\0\0\x02\0iso2mp41"s,
       "video/mp4"},
      {"mp4 brand only as minor version",
       "\0\0\0\x10"
       "ftypisommp4 "s,
       "application/octet-stream"},
      {"mp4 box longer than the data",
       "\0\0\x01\x04"
       "ftypmp42\0\0\0\0"s,
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F"s, "video/webm"},
      {"woff2", "wOF2\0\x01\0\0"s, "font/woff2"},
      {"ttf", "\0\x01\0\0\0\x0F"s, "font/ttf"},
      {"otf", "OTTO\0\x0A"s, "font/otf"},
      {"embedded opentype", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"zip", "PK\x03\x04\x14\0"s, "application/zip"},
      {"gzip", "\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"rar 4", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\0"s, "application/x-rar-compressed"},
      {"7z", "7z\xBC\xAF\x27\x1C\0\x04"s, "application/x-7z-compressed"},
      {"wasm", "\0asm\x01\0\0\0"s, "application/wasm"},
      {"plain text", "hello, world\r\n\tindented\x1B[0m\x0C", "text/plain; charset=utf-8"},
      {"utf-8 text", "Grüße, ça va?", "text/plain; charset=utf-8"},
      {"a control byte", "hello\x01world", "application/octet-stream"},
      {"a nul byte", "hello\0world"s, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::DetectContentType(c.data), c.want);
  }
}

TEST(Sniff, LooksAtTheFirst512BytesOnly) {
  // The NUL is at index 512, just past what is examined, so the data still passes as text.
  EXPECT_EQ(http::DetectContentType(std::string(512, 'a') + '\0'), "text/plain; charset=utf-8");
  // One byte less puts the NUL at index 511, the last one examined. In the check below, 510 spaces
  // leave room for "<p" only; the ">" that would end the tag falls outside, so the result is plain
  // text.
  EXPECT_EQ(http::DetectContentType(std::string(511, 'a') + '\0'), "application/octet-stream");
  // Whitespace before markup counts toward the 512 bytes as well.
  EXPECT_EQ(http::DetectContentType(std::string(510, ' ') + "<p>"), "text/plain; charset=utf-8");
}
