/*
 * Checks how stored content is turned into HTTP answers: whole bodies, single and multipart
 * ranges, conditional requests, content types and failing reads. Most tests call ServeContent
 * directly, with a source in memory that can fail at a chosen byte and a recorder that takes the
 * answer, and compare status, headers and body. The body text is generated so that a slice taken
 * from the wrong place shows. Later tests cover the date parser and formatter and the file-backed
 * content, and the last ones send raw requests to a running server to see what reaches the
 * connection.
 */
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <future>
#include <map>

#include "http/file_content.h"
#include "http/serve_content.h"
#include "support.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using testing_support::CountOf;
using testing_support::RawExchange;
using testing_support::Recorder;
using testing_support::Running;
using testing_support::TempDir;

namespace {

// In-memory content; reads that reach `failAt` fail, as a disk error would.
class StringContent : public http::Content {
 public:
  // The default is an offset that no read reaches, so content fails only when a test asks for it.
  explicit StringContent(std::string data, uint64_t failAt = UINT64_MAX)
      : data_(std::move(data)), failAt_(failAt) {}

  // Gives the bytes before `failAt_` first and fails on the next read. With 200000 bytes and a
  // failure at 100000, a read of 32768 at 90000 is cut to 10000 bytes and the read at 100000
  // reports the error. The failure is checked before the end, so `failAt` 0 fails even for empty
  // content; a read at or past the end gives 0 bytes and no error.
  util::Result<size_t> ReadAt(uint64_t offset, char* buf, size_t n) override {
    if (offset >= failAt_)
      return std::unexpected(util::Error("read test", std::make_error_code(std::errc::io_error)));
    if (offset >= data_.size()) return 0;
    // The type is named because size_t and uint64_t need not be the same type everywhere. None of
    // the subtractions can wrap, since both limits were found above the offset.
    n = std::min<uint64_t>({n, data_.size() - offset, failAt_ - offset});
    std::copy_n(data_.data() + offset, n, buf);
    return n;
  }
  uint64_t Size() const override { return data_.size(); }

 private:
  std::string data_;
  uint64_t failAt_;
};

// Each run of 26 holds every letter once, as 7 and 26 share no factor, and i / 26 moves the next
// run on by one: byte 0 is "a", byte 1 is "h", byte 26 is "b". A plain alphabet would repeat every
// 26 bytes and hide a slice that is off by such a step.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// 2024-05-06 07:08:09.5 UTC: the half second must not count in any comparison.
const system_clock::time_point kModTime = sys_days(2024y / May / 6) + 7h + 8min + 9s + 500ms;
// The same moment as kModTime without its half second, since HTTP dates hold whole seconds.
constexpr const char* kLastModified = "Mon, 06 May 2024 07:08:09 GMT";

// An empty result means that the type is unknown, which makes ServeContent look at the content
// instead.
std::string textType(std::string_view name) {
  return name.ends_with(".txt") ? "text/plain; charset=utf-8" : "";
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Headers are added, not set, so a list may name the same field twice.
http::Request request(const std::string& method, const Fields& headers) {
  http::Request r;
  r.method = method;
  r.target = r.path = "/file";
  for (const auto& [k, v] : headers) r.header.Add(k, v);
  return r;
}

// The status line, header block and body of one raw answer.
struct Answer {
  std::string head, body;
};

// The head keeps the line break of its last field, so a test can look for any field together with
// its "\r\n" and be sure that the value ends there. Without a blank line everything counts as head
// and the body is empty.
Answer split(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, ""};
  return {raw.substr(0, end + 2), raw.substr(end + 4)};
}

}  // namespace

TEST(ServeContent, AnswersByRangeAndConditions) {
  const std::string data = pattern(1000);
  auto slice = [&](size_t from, size_t n) { return data.substr(from, n); };
  // One second before the modification time, the nearest date that an HTTP header can express as
  // older.
  const std::string before = "Mon, 06 May 2024 07:08:08 GMT";
  struct Case {
    const char* name;
    std::string method;
    Fields preset;  // what the caller put into the answer first
    Fields headers;
    int status;
    std::string body;
    Fields want;  // "" means absent
  };
  // Positions are inclusive: of 1000 bytes "bytes=-500" is 500-999 and "bytes=995-5000" is cut to
  // 995-999. A range that starts at byte 1000 overlaps nothing and gets 416 with the size, while
  // one written backwards gets 416 without it. Conditions are settled before the range, so a 304
  // or 412 carries no Content-Range. If-Match outranks If-Unmodified-Since, and If-None-Match
  // outranks If-Modified-Since. An If-Range that does not match drops the range and sends the
  // whole content.
  const std::vector<Case> cases = {
      {"whole",
       "GET",
       {},
       {},
       200,
       data,
       {{"Content-Length", "1000"},
        {"Accept-Ranges", "bytes"},
        {"Last-Modified", kLastModified},
        {"Content-Type", "text/plain; charset=utf-8"},
        {"Content-Range", ""}}},
      {"head", "HEAD", {}, {}, 200, "", {{"Content-Length", "1000"}}},
      {"first hundred",
       "GET",
       {},
       {{"Range", "bytes=0-99"}},
       206,
       slice(0, 100),
       {{"Content-Range", "bytes 0-99/1000"}, {"Content-Length", "100"}}},
      {"suffix",
       "GET",
       {},
       {{"Range", "bytes=-500"}},
       206,
       slice(500, 500),
       {{"Content-Range", "bytes 500-999/1000"}}},
      {"open end",
       "GET",
       {},
       {{"Range", "bytes=990-"}},
       206,
       slice(990, 10),
       {{"Content-Range", "bytes 990-999/1000"}}},
      {"end past the size",
       "GET",
       {},
       {{"Range", "bytes=995-5000"}},
       206,
       slice(995, 5),
       {{"Content-Range", "bytes 995-999/1000"}}},
      {"suffix longer than the content",
       "GET",
       {},
       {{"Range", "bytes=-5000"}},
       206,
       data,
       {{"Content-Range", "bytes 0-999/1000"}}},
      {"head with a range",
       "HEAD",
       {},
       {{"Range", "bytes=0-99"}},
       206,
       "",
       {{"Content-Range", "bytes 0-99/1000"}, {"Content-Length", "100"}}},
      {"start at the end",
       "GET",
       {{"Cache-Control", "no-store"}},
       {{"Range", "bytes=1000-"}},
       416,
       "invalid range: failed to overlap\n",
       {{"Content-Range", "bytes */1000"},
        {"Last-Modified", ""},
        {"Accept-Ranges", ""},
        {"Content-Type", "text/plain; charset=utf-8"}}},
      {"empty suffix",
       "GET",
       {},
       {{"Range", "bytes=-0"}},
       416,
       "invalid range: failed to overlap\n",
       {{"Content-Range", "bytes */1000"}}},
      {"backwards",
       "GET",
       {},
       {{"Range", "bytes=5-2"}},
       416,
       "invalid range\n",
       {{"Content-Range", ""}}},
      // A unit this server does not know asks for nothing it could refuse.
      {"other unit", "GET", {}, {{"Range", "items=0-5"}}, 200, data, {{"Content-Range", ""}}},
      {"no unit", "GET", {}, {{"Range", "0-5"}}, 200, data, {{"Content-Range", ""}}},
      {"unit in capitals",
       "GET",
       {},
       {{"Range", "Bytes=0-9"}},
       206,
       slice(0, 10),
       {{"Content-Range", "bytes 0-9/1000"}}},
      {"unsatisfiable part dropped",
       "GET",
       {},
       {{"Range", "bytes=2000-3000, 10-19"}},
       206,
       slice(10, 10),
       {{"Content-Range", "bytes 10-19/1000"}}},
      {"more than the whole in parts",
       "GET",
       {},
       {{"Range", "bytes=0-999,0-999"}},
       200,
       data,
       {{"Content-Range", ""}, {"Content-Length", "1000"}}},
      {"If-Range with the modification second",
       "GET",
       {},
       {{"Range", "bytes=0-9"}, {"If-Range", kLastModified}},
       206,
       slice(0, 10),
       {{"Content-Range", "bytes 0-9/1000"}}},
      {"If-Range with an older date",
       "GET",
       {},
       {{"Range", "bytes=0-9"}, {"If-Range", before}},
       200,
       data,
       {{"Content-Range", ""}}},
      {"If-Range with a tag the answer lacks",
       "GET",
       {},
       {{"Range", "bytes=0-9"}, {"If-Range", "\"v1\""}},
       200,
       data,
       {}},
      {"If-Range with the answer's tag",
       "GET",
       {{"ETag", "\"v1\""}},
       {{"Range", "bytes=0-9"}, {"If-Range", "\"v1\""}},
       206,
       slice(0, 10),
       {}},
      {"If-Modified-Since the same second",
       "GET",
       {},
       {{"If-Modified-Since", kLastModified}},
       304,
       "",
       {{"Content-Type", ""}, {"Content-Length", ""}, {"Last-Modified", kLastModified}}},
      {"If-Modified-Since as RFC 850",
       "GET",
       {},
       {{"If-Modified-Since", "Monday, 06-May-24 07:08:09 GMT"}},
       304,
       "",
       {}},
      {"If-Modified-Since as asctime, later",
       "HEAD",
       {},
       {{"If-Modified-Since", "Mon May  6 07:08:10 2024"}},
       304,
       "",
       {}},
      {"If-Modified-Since earlier", "GET", {}, {{"If-Modified-Since", before}}, 200, data, {}},
      {"If-Modified-Since in a year past the clock's range",
       "HEAD",
       {},
       {{"If-Modified-Since", "Fri, 15 Jan 2827 08:00:00 GMT"}},
       304,
       "",
       {}},
      {"If-Modified-Since unreadable",
       "GET",
       {},
       {{"If-Modified-Since", "yesterday"}},
       200,
       data,
       {}},
      {"304 before Range",
       "GET",
       {},
       {{"If-Modified-Since", kLastModified}, {"Range", "bytes=0-9"}},
       304,
       "",
       {{"Content-Range", ""}}},
      {"If-None-Match star", "GET", {}, {{"If-None-Match", "*"}}, 304, "", {}},
      {"If-None-Match weakly matching the answer's tag",
       "GET",
       {{"ETag", "\"v1\""}},
       {{"If-None-Match", "\"v0\", W/\"v1\""}},
       304,
       "",
       {{"Last-Modified", ""}, {"ETag", "\"v1\""}}},
      {"If-None-Match decides over If-Modified-Since",
       "GET",
       {},
       {{"If-None-Match", "\"v0\""}, {"If-Modified-Since", kLastModified}},
       200,
       data,
       {}},
      {"If-Unmodified-Since earlier",
       "GET",
       {},
       {{"If-Unmodified-Since", before}},
       412,
       "",
       {{"Last-Modified", kLastModified}}},
      {"If-Unmodified-Since the same second",
       "GET",
       {},
       {{"If-Unmodified-Since", kLastModified}},
       200,
       data,
       {}},
      {"412 before Range",
       "GET",
       {},
       {{"If-Unmodified-Since", before}, {"Range", "bytes=0-9"}},
       412,
       "",
       {{"Content-Range", ""}}},
      {"If-Match star", "GET", {}, {{"If-Match", "*"}}, 200, data, {}},
      {"If-Match with a tag the answer lacks", "GET", {}, {{"If-Match", "\"v1\""}}, 412, "", {}},
      {"If-Match decides over If-Unmodified-Since",
       "GET",
       {},
       {{"If-Match", "*"}, {"If-Unmodified-Since", before}},
       200,
       data,
       {}},
      {"the caller's type",
       "GET",
       {{"Content-Type", "application/x-custom"}},
       {},
       200,
       data,
       {{"Content-Type", "application/x-custom"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringContent content(data);
    Recorder w;
    // Set before the call because ServeContent reads them: an ETag takes part in the conditions,
    // and a Content-Type given by the caller is kept.
    for (const auto& [k, v] : c.preset) w.header.Set(k, v);
    http::Request r = request(c.method, c.headers);
    // A 304, 412 or 416 also counts as success here, since the answer was given; an error result
    // is left for reads that fail.
    EXPECT_TRUE(http::ServeContent(w, r, "notes.txt", kModTime, content, textType));
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
    // Get gives an empty string for a field that is absent, which is how "" in the table can ask
    // for absence.
    for (const auto& [k, v] : c.want) EXPECT_EQ(w.header.Get(k), v) << k;
  }
}

namespace {

// The parts of a range answer as {Content-Range, bytes}: the whole content as one part without a
// range (200), one part (206), or every part of a multipart body in the order sent.
using Parts = std::vector<std::pair<std::string, std::string>>;

// Reads a multipart body strictly: delimiter line, fields, blank line, data, and so on up to the
// closing delimiter. Anything out of form comes back as a single "malformed" part, which equals no
// expected list, because gtest's ASSERT macros cannot be used in a function that returns a value.
Parts partsOf(const Recorder& w) {
  const std::string prefix = "multipart/byteranges; boundary=";
  const std::string ctype = w.header.Get("Content-Type");
  if (!ctype.starts_with(prefix)) return {{w.header.Get("Content-Range"), w.body}};
  Parts parts;
  std::string_view body = w.body;
  const std::string delim = "--" + ctype.substr(prefix.size());
  if (!body.starts_with(delim + "\r\n")) return {{"malformed", w.body}};
  body.remove_prefix(delim.size() + 2);
  for (;;) {
    size_t headEnd = body.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return {{"malformed", w.body}};
    // The line break of the last field is kept, so each turn of the loop below finds an end of
    // line.
    std::string_view head = body.substr(0, headEnd + 2);
    std::string range;
    size_t fields = 0;
    while (!head.empty()) {
      size_t eol = head.find("\r\n"), colon = head.find(": ");
      // A colon beyond the end of this line belongs to a later one, and if none is found npos is
      // larger still; either way this line is no field.
      if (colon >= eol) return {{"malformed", w.body}};
      if (head.substr(0, colon) == "Content-Range") range = head.substr(colon + 2, eol - colon - 2);
      ++fields;
      head.remove_prefix(eol + 2);
    }
    // Each part names its range and the content's type, nothing else.
    if (fields != 2) return {{"malformed", w.body}};
    body.remove_prefix(headEnd + 4);
    // The data ends at a line break followed by the delimiter. The content is lower-case letters
    // only, so it cannot hold that sequence itself.
    size_t next = body.find("\r\n" + delim);
    if (next == std::string_view::npos) return {{"malformed", w.body}};
    parts.emplace_back(range, body.substr(0, next));
    body.remove_prefix(next + 2 + delim.size());
    // After a delimiter comes either "--", which closes the body and must be its very end, or a
    // line break that opens the next part.
    if (body == "--\r\n") return parts;
    if (!body.starts_with("\r\n")) return {{"malformed", w.body}};
    body.remove_prefix(2);
  }
}

}  // namespace

TEST(ServeContent, SeveralRangesMakeAMultipartBody) {
  const std::string data = pattern(1000);
  StringContent content(data);
  Recorder w;
  // The list mixes plain ranges with a suffix and has a space after one comma, which must be
  // accepted.
  http::Request r = request("GET", {{"Range", "bytes=0-9, 500-509,-5"}});
  ASSERT_TRUE(http::ServeContent(w, r, "notes.txt", kModTime, content, textType));
  ASSERT_EQ(w.status, 206);
  const std::string prefix = "multipart/byteranges; boundary=";
  std::string ctype = w.header.Get("Content-Type");
  ASSERT_TRUE(ctype.starts_with(prefix)) << ctype;
  std::string boundary = ctype.substr(prefix.size());
  EXPECT_EQ(boundary.size(), 60u);
  // The length is announced before the parts are sent, so it has to include the delimiters and
  // part headers as well as the data.
  EXPECT_EQ(w.header.Get("Content-Length"), std::to_string(w.body.size()));
  // The ranges stand in the parts; the answer as a whole has no single range to name.
  EXPECT_EQ(w.header.Get("Content-Range"), "");

  struct Part {
    std::map<std::string, std::string> header;
    std::string data;
  };
  std::vector<Part> parts;
  // Taken apart here step by step, so that an ASSERT stops at the exact place where the form
  // breaks.
  std::string_view body = w.body;
  const std::string delim = "--" + boundary;
  ASSERT_TRUE(body.starts_with(delim + "\r\n"));
  body.remove_prefix(delim.size() + 2);
  for (;;) {
    Part p;
    size_t headEnd = body.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string_view::npos);
    std::string_view head = body.substr(0, headEnd + 2);
    while (!head.empty()) {
      size_t eol = head.find("\r\n"), colon = head.find(": ");
      ASSERT_LT(colon, eol);
      p.header[std::string(head.substr(0, colon))] = head.substr(colon + 2, eol - colon - 2);
      head.remove_prefix(eol + 2);
    }
    body.remove_prefix(headEnd + 4);
    size_t next = body.find("\r\n" + delim);
    ASSERT_NE(next, std::string_view::npos);
    p.data = body.substr(0, next);
    parts.push_back(std::move(p));
    body.remove_prefix(next + 2 + delim.size());
    if (body == "--\r\n") break;
    ASSERT_TRUE(body.starts_with("\r\n"));
    body.remove_prefix(2);
  }
  ASSERT_EQ(parts.size(), 3u);
  // The parts come in the order asked for, and the suffix "-5" of 1000 bytes becomes 995-999.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"bytes 0-9/1000", data.substr(0, 10)},
      {"bytes 500-509/1000", data.substr(500, 10)},
      {"bytes 995-999/1000", data.substr(995, 5)}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parts[i].header["Content-Range"], want[i].first);
    EXPECT_EQ(parts[i].header["Content-Type"], "text/plain; charset=utf-8");
    // Both names are in the map by now, found or added by the two lookups above, so a size of 2
    // means that the part carried no other field.
    EXPECT_EQ(parts[i].header.size(), 2u);
    EXPECT_EQ(parts[i].data, want[i].second);
  }

  // HEAD announces the same length without a body.
  Recorder head;
  http::Request hr = request("HEAD", {{"Range", "bytes=0-9, 500-509,-5"}});
  ASSERT_TRUE(http::ServeContent(head, hr, "notes.txt", kModTime, content, textType));
  EXPECT_EQ(head.status, 206);
  // Measured against the body that the GET really sent, so the length worked out for HEAD must
  // cover the multipart framing too.
  EXPECT_EQ(head.header.Get("Content-Length"), std::to_string(w.body.size()));
  EXPECT_EQ(head.body, "");
}

// Ranges that overlap or touch are sent once, as one part, in the place of the first of them; a
// list that asks for more than the whole in total, or for too many pieces, gets the whole content.
TEST(ServeContent, OverlappingOrManyRangesAreMergedOrAnsweredWhole) {
  const std::string data = pattern(1000);
  // Both ends are included, as in the header: part(0, 19) is "bytes 0-19/1000" with 20 bytes.
  auto part = [&](size_t from, size_t to) {
    return std::pair<std::string, std::string>{
        "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/1000",
        data.substr(from, to - from + 1)};
  };
  // With `spread` it makes "bytes=0-0,2-2,4-4" and so on. The byte left out between two ranges
  // keeps them from touching, so none can be merged. Otherwise it repeats `item` n times.
  auto repeat = [](const std::string& item, size_t n, bool spread) {
    std::string out = "bytes=";
    for (size_t i = 0; i < n; ++i) {
      const std::string at = std::to_string(i * 2);
      out += (i ? "," : "") + (spread ? at + "-" + at : item);
    }
    return out;
  };
  // The last of these is byte 198, well inside the 1000 bytes, so no range is dropped for lying
  // outside the content.
  Parts hundred;
  for (size_t i = 0; i < 100; ++i) hundred.push_back(part(i * 2, i * 2));
  struct Case {
    const char* name;
    std::string range;
    int status;
    Parts parts;
  };
  // In the third row 5-25 overlaps both 0-9 and 20-29, and all three become 0-29. In the fifth,
  // 10-19 vanishes into 0-99, while 500-509 stays first because it was asked for first. Five
  // hundred times "0-0" asks for only 500 bytes and would merge into one, yet it gets the whole
  // content: pieces are counted before merging. A hundred pieces are still served, a hundred and
  // one are not.
  const Case cases[] = {
      {"overlapping", "bytes=0-9,5-19", 206, {part(0, 19)}},
      {"touching, in reverse", "bytes=10-19,0-9", 206, {part(0, 19)}},
      {"a later range joins two", "bytes=0-9,20-29,5-25", 206, {part(0, 29)}},
      {"a suffix over an open end", "bytes=990-,-20", 206, {part(980, 999)}},
      {"merged in the place of the first",
       "bytes=500-509,0-99,10-19,200-209",
       206,
       {part(500, 509), part(0, 99), part(200, 209)}},
      {"one byte five hundred times", repeat("0-0", 500, false), 200, {{"", data}}},
      {"one byte fifteen thousand times", repeat("0-0", 15000, false), 200, {{"", data}}},
      {"a hundred separate bytes", repeat("", 100, true), 206, hundred},
      {"a hundred and one separate bytes", repeat("", 101, true), 200, {{"", data}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringContent content(data);
    Recorder w;
    http::Request r = request("GET", {{"Range", c.range}});
    ASSERT_TRUE(http::ServeContent(w, r, "notes.txt", kModTime, content, textType));
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.header.Get("Content-Length"), std::to_string(w.body.size()));
    // Ranges merged into one are sent as a plain 206 without multipart framing; partsOf gives that
    // the same shape as a list with one part.
    EXPECT_EQ(partsOf(w), c.parts);
  }
}

TEST(ServeContent, TypeWithoutTableIsSniffedFromTheFirst512Bytes) {
  // A zero byte past the first 512 bytes must not turn text into binary.
  std::string text = std::string(600, 'x');
  // The first 512 bytes end at offset 511, so a sniffer that looks no further cannot see this
  // zero.
  text[520] = '\0';
  struct Case {
    std::string data;
    std::string type;
  };
  for (const Case& c : {Case{"%PDF-1.7\n" + pattern(2000), "application/pdf"},
                        Case{text, "text/plain; charset=utf-8"}}) {
    StringContent content(c.data);
    Recorder w;
    http::Request r = request("GET", {});
    ASSERT_TRUE(http::ServeContent(w, r, "blob", kModTime, content,
                                   [](std::string_view) { return std::string(); }));
    EXPECT_EQ(w.header.Get("Content-Type"), c.type);
    // The bytes read for sniffing must still be sent: the body has to begin at offset 0 and be
    // complete.
    EXPECT_EQ(w.body, c.data);
  }
}

TEST(ServeContent, EmptyContentAndUnknownTime) {
  // An empty file answers a range with the whole (empty) content.
  StringContent empty("");
  Recorder w;
  // No byte of an empty file can satisfy "bytes=0-", so a strict reading would give 416; a client
  // that asks for the whole file this way should get it, empty as it is.
  http::Request r = request("GET", {{"Range", "bytes=0-"}});
  ASSERT_TRUE(http::ServeContent(w, r, "empty.txt", kModTime, empty, textType));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.header.Get("Content-Length"), "0");

  // Without a modification time there is no Last-Modified and no date condition applies.
  StringContent content("hello");
  Recorder u;
  // Both conditions would matter if the epoch were taken for a real modification time: content
  // from 1970 has not changed since 2024, which would give 304 instead of the body.
  http::Request ur = request("GET", {{"If-Modified-Since", kLastModified},
                                     {"If-Unmodified-Since",
                                      "Thu, 01 Jan 1970 "
                                      "00:00:00 GMT"}});
  // A default time_point, the epoch, is how a caller says that the time is not known.
  ASSERT_TRUE(http::ServeContent(u, ur, "a.txt", system_clock::time_point{}, content, textType));
  EXPECT_EQ(u.status, 200);
  EXPECT_FALSE(u.header.Has("Last-Modified"));
  EXPECT_EQ(u.body, "hello");
}

TEST(ServeContent, ReadFailureBeforeTheStatusLeavesTheAnswerToTheCaller) {
  // Sniffing reads first when no type is known, else the body's first read does.
  for (bool typed : {false, true}) {
    SCOPED_TRACE(typed);
    StringContent content(pattern(1000), 0);
    Recorder w;
    w.header.Set("Cache-Control", "no-store");
    http::Request r = request("GET", {{"Range", "bytes=0-99"}});
    auto res = http::ServeContent(w, r, typed ? "a.txt" : "blob", kModTime, content, textType);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().code(), std::make_error_code(std::errc::io_error));
    // Nothing has been sent yet, so the caller can still answer with an error of its own.
    EXPECT_FALSE(w.HeaderWritten());
    // Only the caller's own header is left. A Content-Length or Content-Range meant for the file
    // would spoil the error answer that follows.
    EXPECT_EQ(w.header.All(), (Fields{{"Cache-Control", "no-store"}}));
  }
}

TEST(ServeContent, ReadFailureMidStreamEndsTheAnswer) {
  const std::string data = pattern(200000);
  // Half of the content can be read, more than one small read would take, so the failure comes
  // after the answer has begun.
  StringContent content(data, 100000);
  Recorder w;
  http::Request r = request("GET", {});
  auto res = http::ServeContent(w, r, "a.txt", kModTime, content, textType);
  ASSERT_FALSE(res);
  // Status and length went out before the failure and cannot be taken back; the error result is
  // the only sign that the body is short.
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.header.Get("Content-Length"), "200000");
  // An upper bound, not an exact size: where the body stops depends on how the content is divided
  // into reads. What did arrive must be an unbroken beginning of the data.
  EXPECT_LE(w.body.size(), 100000u);
  EXPECT_EQ(w.body, data.substr(0, w.body.size()));
}

TEST(HttpTime, ReadsTheThreeFormsAndRejectsTheRest) {
  const system_clock::time_point t = sys_days(1994y / November / 6) + 8h + 49min + 37s;
  const system_clock::time_point early = sys_days(2001y / February / 3) + 4h + 5min + 6s;
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> want;
  };
  // The second and third rows are the RFC 850 and asctime forms. Letter case does not matter, and
  // asctime takes the day padded or bare, while the first form insists on two digits. Only GMT is
  // accepted as the zone, nothing may follow it, and a day or hour that does not exist, such as 31
  // November or 24:00:00, is refused rather than carried over.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", t},
      {"Sunday, 06-Nov-94 08:49:37 GMT", t},
      {"Sun Nov  6 08:49:37 1994", t},
      {"sun, 06 nov 1994 08:49:37 GMT", t},
      {"Sat, 03-Feb-01 04:05:06 GMT", std::nullopt},  // RFC 850 has the long day name
      {"Saturday, 03-Feb-01 04:05:06 GMT", early},    // two-digit years before 69 are 20xx
      {"Sat Feb 3 04:05:06 2001", early},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT extra", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(http::ParseHTTPTime(c.text), c.want) << c.text;
  // Dates beyond the clock's range stand at its ends (compared in seconds, which hold them).
  const sys_seconds in2827 = sys_days(2827y / January / 15) + 8h,
                    in1600 = sys_days(1600y / January / 1);
  const auto late = http::ParseHTTPTime("Fri, 15 Jan 2827 08:00:00 GMT");
  const auto early1600 = http::ParseHTTPTime("Sat Jan  1 00:00:00 1600");
  ASSERT_TRUE(late && early1600);
  // A clock that counts nanoseconds in 64 bits ends in 2262, so there the result is its last
  // moment; a coarser one can hold 2827 itself. Taking the smaller of the two fits both.
  EXPECT_EQ(floor<seconds>(*late),
            std::min(in2827, floor<seconds>(system_clock::time_point::max())));
  // The lower end is rounded up, because rounding down would give a second that lies before the
  // clock's first moment.
  EXPECT_EQ(floor<seconds>(*early1600),
            std::max(in1600, ceil<seconds>(system_clock::time_point::min())));
  // The fraction is cut off, not rounded: 37.999 s is still written as 37.
  EXPECT_EQ(http::FormatHTTPTime(t + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http::FormatHTTPTime(kModTime), kLastModified);
}

TEST(FileContent, ReadsAFileByItsUtf8Name) {
  TempDir dir;
  // The name has letters outside ASCII, so it opens only if its UTF-8 is converted properly for
  // the system.
  const std::string path = dir.Path("Grüße €.bin");
  const std::string data = pattern(70000);
  {
    // The inner block closes the stream before the time is set below; data flushed later would
    // change the modification time again.
    std::ofstream out(sys::ToPath(path), std::ios::binary);
    out << data;
  }
  // Whole seconds, so that file systems with coarse time stamps can hold it exactly.
  const system_clock::time_point mtime = sys_days(2023y / March / 4) + 5h + 6min + 7s;
  std::filesystem::last_write_time(sys::ToPath(path), file_clock::from_sys(mtime));

  auto f = http::FileContent::Open(path);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->Size(), 70000u);
  EXPECT_FALSE(f->IsDir());
  EXPECT_EQ(f->ModTime(), mtime);
  char buf[100];
  // 100 bytes are asked for but only 10 are left before the end at 70000, so the read comes back
  // short.
  auto n = f->ReadAt(69990, buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), data.substr(69990));
  // Reading at the end, or far past it, is no error but gives 0 bytes. The offset in the next line
  // does not fit in 32 bits, so cutting it down would land inside the file and return data.
  EXPECT_EQ(f->ReadAt(70000, buf, sizeof buf), 0u);
  EXPECT_EQ(f->ReadAt(uint64_t{1} << 40, buf, sizeof buf), 0u);

  // A moved handle stays usable.
  http::FileContent moved = std::move(*f);
  // Each read names its own offset, so no position has to be carried over by the move.
  n = moved.ReadAt(5, buf, 10);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), data.substr(5, 10));
}

TEST(FileContent, ReportsFoldersAndMissingFiles) {
  TempDir dir;
  // Opening a folder succeeds, so a caller must ask IsDir before serving what it opened.
  auto folder = http::FileContent::Open(dir.Path());
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_TRUE(folder->IsDir());

  auto missing = http::FileContent::Open(dir.Path("nothing.txt"));
  ASSERT_FALSE(missing);
  // The error has to be recognisable as a missing file, so that callers can tell it from other
  // failures.
  EXPECT_TRUE(sys::IsNotExist(missing.error())) << missing.error().message();
}

TEST(ServeContentServer, StreamsAFileInWholeAndInPart) {
  TempDir dir;
  const std::string path = dir.Path("big.dat");
  const std::string data = pattern(300000);
  {
    std::ofstream out(sys::ToPath(path), std::ios::binary);
    out << data;
  }
  // The handler opens the file anew for each request. It refers to `path`, which is declared
  // before the server and therefore destroyed after it.
  Running srv([&](http::ResponseWriter& w, http::Request& r) {
    auto f = http::FileContent::Open(path);
    if (!f) return http::Error(w, "open failed", 500);
    (void)http::ServeContent(w, r, "big.dat", f->ModTime(), *f);
  });

  Answer whole =
      split(RawExchange(srv.port(), "GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(whole.head.starts_with("HTTP/1.1 200 OK\r\n")) << whole.head;
  EXPECT_NE(whole.head.find("Content-Length: 300000\r\n"), std::string::npos) << whole.head;
  // No type lookup is passed in this handler, and the letters of the content are still announced
  // as plain text.
  EXPECT_NE(whole.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos)
      << whole.head;
  // Compared inside EXPECT_TRUE so that a failure prints the size received and not 300000 bytes
  // twice.
  EXPECT_TRUE(whole.body == data) << whole.body.size();

  Answer part = split(RawExchange(
      srv.port(),
      "GET /f HTTP/1.1\r\nHost: x\r\nRange: bytes=100000-100099\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(part.head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << part.head;
  EXPECT_NE(part.head.find("Content-Range: bytes 100000-100099/300000\r\n"), std::string::npos);
  // Both ends are included, so 100000-100099 is 100 bytes.
  EXPECT_EQ(part.body, data.substr(100000, 100));
}

TEST(ServeContentServer, ReadFailureClosesTheConnection) {
  const std::string data = pattern(200000);
  Running srv([&](http::ResponseWriter& w, http::Request& r) {
    // Fresh content for each request, which would fail at the same byte every time.
    StringContent content(data, 100000);
    (void)http::ServeContent(w, r, "a.txt", kModTime, content, textType);
  });
  // A second request on the same connection must never be answered after a cut-short body.
  const std::string req = "GET /f HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string raw = RawExchange(srv.port(), req + req);
  // The client still expects the rest of 200000 bytes and would take the head of a second answer
  // for file data. The content has no capitals, so each match is a real status line.
  EXPECT_EQ(CountOf(raw, "HTTP/1.1 "), 1u);
  Answer a = split(raw);
  EXPECT_NE(a.head.find("Content-Length: 200000\r\n"), std::string::npos) << a.head;
  // The announced length stays unfulfilled, which is how the client can tell that the body was cut
  // short.
  EXPECT_LT(a.body.size(), 200000u);
  EXPECT_EQ(a.body, data.substr(0, a.body.size()));
}
