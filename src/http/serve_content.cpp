#include "http/serve_content.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "http/sniff.h"
#include "sys/random.h"
#include "util/text.h"

namespace http {
namespace {

using Clock = std::chrono::system_clock;

constexpr size_t kChunk = 64 * 1024;

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- dates ----

// A left-to-right reader over date text; every step fails on anything unexpected.
class DateReader {
 public:
  explicit DateReader(std::string_view s) : s_(s) {}

  bool literal(std::string_view lit) {
    if (!s_.starts_with(lit)) return false;
    s_.remove_prefix(lit.size());
    return true;
  }

  // Between `minDigits` and `maxDigits` decimal digits.
  bool number(int minDigits, int maxDigits, int& out) {
    int n = 0;
    out = 0;
    while (n < maxDigits && n < static_cast<int>(s_.size()) && s_[n] >= '0' && s_[n] <= '9')
      out = out * 10 + (s_[n++] - '0');
    if (n < minDigits) return false;
    s_.remove_prefix(n);
    return true;
  }

  // One of `names`, compared without regard to ASCII case; its index in `index`.
  template <size_t N>
  bool name(const std::array<std::string_view, N>& names, int& index) {
    for (size_t i = 0; i < N; ++i) {
      if (s_.size() >= names[i].size() &&
          util::EqualFoldASCII(s_.substr(0, names[i].size()), names[i])) {
        s_.remove_prefix(names[i].size());
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  // "15:04:05"; the hour may have one digit.
  bool clock(int& h, int& m, int& sec) {
    return number(1, 2, h) && literal(":") && number(2, 2, m) && literal(":") && number(2, 2, sec);
  }

  // Steps over `c` when it comes next.
  bool optional(char c) {
    if (s_.starts_with(c)) s_.remove_prefix(1);
    return true;
  }

  bool done() const { return s_.empty(); }

 private:
  std::string_view s_;
};

std::optional<Clock::time_point> makeTime(int year, int month, int day, int h, int m, int s) {
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  const sys_seconds t = sys_days(ymd) + hours(h) + minutes(m) + seconds(s);
  // A date beyond the clock's range (it counts nanoseconds: years 1678 to 2261) stands at the
  // range's end, still later or earlier than any file's time; converting it would overflow.
  const auto first = ceil<seconds>(Clock::time_point::min());
  const auto last = floor<seconds>(Clock::time_point::max());
  return time_point_cast<Clock::duration>(std::clamp(t, first, last));
}

// ---- entity tags ----

// A well-formed entity tag at the start of `s` ("x" or W/"x"), and the text after it; "" when
// there is none.
std::pair<std::string_view, std::string_view> scanETag(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') return {s.substr(0, i + 1), s.substr(i + 1)};
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

bool strongMatch(std::string_view a, std::string_view b) {
  return a == b && !a.empty() && a.front() == '"';
}

bool weakMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class Cond { kNone, kTrue, kFalse };

// Walks a list of entity tags ("*" or tags separated by commas): kTrue when `matches` accepts
// one or the list is "*", kFalse otherwise (also when the list is malformed).
template <class Match>
Cond matchList(std::string_view list, Match matches) {
  for (;;) {
    list = trimSpace(list);
    if (list.empty()) break;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return Cond::kTrue;
    auto [tag, rest] = scanETag(list);
    if (tag.empty()) break;
    if (matches(tag)) return Cond::kTrue;
    list = rest;
  }
  return Cond::kFalse;
}

// ---- conditions ----

// The epoch stands for an unknown time, as a file system that keeps none reports it.
bool isZeroTime(Clock::time_point t) {
  return t == Clock::time_point{};
}

bool isGetOrHead(const Request& r) {
  return r.method == "GET" || r.method == "HEAD";
}

Cond checkIfMatch(const Headers& out, const Request& r) {
  std::string im = r.header.Get("If-Match");
  if (im.empty()) return Cond::kNone;
  std::string etag = out.Get("ETag");
  return matchList(im, [&](std::string_view t) { return strongMatch(t, etag); });
}

// Last-Modified carries whole seconds, so the comparison does too.
Cond checkIfUnmodifiedSince(const Request& r, Clock::time_point modtime) {
  std::string ius = r.header.Get("If-Unmodified-Since");
  if (ius.empty() || isZeroTime(modtime)) return Cond::kNone;
  auto t = ParseHTTPTime(ius);
  if (!t) return Cond::kNone;
  return std::chrono::floor<std::chrono::seconds>(modtime) <= *t ? Cond::kTrue : Cond::kFalse;
}

// kFalse when one of the listed tags matches: the client's copy is current.
Cond checkIfNoneMatch(const Headers& out, const Request& r) {
  std::string inm = r.header.Get("If-None-Match");
  if (inm.empty()) return Cond::kNone;
  std::string etag = out.Get("ETag");
  Cond c = matchList(inm, [&](std::string_view t) { return weakMatch(t, etag); });
  return c == Cond::kTrue ? Cond::kFalse : Cond::kTrue;
}

Cond checkIfModifiedSince(const Request& r, Clock::time_point modtime) {
  if (!isGetOrHead(r)) return Cond::kNone;
  std::string ims = r.header.Get("If-Modified-Since");
  if (ims.empty() || isZeroTime(modtime)) return Cond::kNone;
  auto t = ParseHTTPTime(ims);
  if (!t) return Cond::kNone;
  return std::chrono::floor<std::chrono::seconds>(modtime) <= *t ? Cond::kFalse : Cond::kTrue;
}

// An If-Range names either the entity tag or the date of the version the client holds parts of;
// anything that does not name this version asks for the whole content.
Cond checkIfRange(const Headers& out, const Request& r, Clock::time_point modtime) {
  if (!isGetOrHead(r)) return Cond::kNone;
  std::string ir = r.header.Get("If-Range");
  if (ir.empty()) return Cond::kNone;
  auto [tag, rest] = scanETag(ir);
  if (!tag.empty()) return strongMatch(tag, out.Get("ETag")) ? Cond::kTrue : Cond::kFalse;
  if (isZeroTime(modtime)) return Cond::kFalse;
  auto t = ParseHTTPTime(ir);
  if (!t) return Cond::kFalse;
  return *t == std::chrono::floor<std::chrono::seconds>(modtime) ? Cond::kTrue : Cond::kFalse;
}

void writeNotModified(ResponseWriter& w) {
  Headers& h = w.Header();
  h.Del("Content-Type");
  h.Del("Content-Length");
  h.Del("Content-Encoding");
  if (h.Has("ETag")) h.Del("Last-Modified");
  w.WriteHeader(304);
}

// Headers the caller set for the content would describe the error text wrongly.
void serveError(ResponseWriter& w, std::string_view text, int status) {
  for (std::string_view k : {"Cache-Control", "Content-Encoding", "ETag", "Last-Modified"})
    w.Header().Del(k);
  Error(w, text, status);
}

// ---- ranges ----

struct Range {
  uint64_t start = 0, length = 0;

  std::string contentRange(uint64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
           std::to_string(size);
  }
};

enum class RangeError { kNone, kInvalid, kNoOverlap };

// More pieces than this in one request serve no download tool; they only make an answer large.
constexpr size_t kMaxRanges = 100;

bool parseNumber(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Reads a Range value against the content's size. Ranges that start at or after the end are
// dropped; when nothing is left, the answer is kNoOverlap. A unit other than bytes, or more than
// kMaxRanges pieces, leave `ranges` empty: the whole content answers.
RangeError parseRange(std::string_view s, uint64_t size, std::vector<Range>& ranges) {
  ranges.clear();
  const size_t eq = s.find('=');
  if (eq == std::string_view::npos || !util::EqualFoldASCII(trimSpace(s.substr(0, eq)), "bytes"))
    return RangeError::kNone;
  s.remove_prefix(eq + 1);
  bool noOverlap = false;
  size_t items = 0;
  while (true) {
    size_t comma = s.find(',');
    std::string_view item = trimSpace(s.substr(0, comma));
    if (!item.empty()) {
      if (++items > kMaxRanges) {
        ranges.clear();
        return RangeError::kNone;
      }
      size_t dash = item.find('-');
      if (dash == std::string_view::npos) return RangeError::kInvalid;
      std::string_view first = trimSpace(item.substr(0, dash));
      std::string_view last = trimSpace(item.substr(dash + 1));
      Range r;
      bool keep = true;
      if (first.empty()) {
        // "-n": the last n bytes, or all of them when the content is shorter.
        uint64_t n;
        if (!parseNumber(last, n)) return RangeError::kInvalid;
        if (n == 0) {
          noOverlap = true;
          keep = false;
        } else {
          n = std::min(n, size);
          r.start = size - n;
          r.length = n;
        }
      } else {
        uint64_t start;
        if (!parseNumber(first, start)) return RangeError::kInvalid;
        if (start >= size) {
          noOverlap = true;
          keep = false;
        } else {
          r.start = start;
          if (last.empty()) {
            r.length = size - start;
          } else {
            uint64_t end;
            if (!parseNumber(last, end) || start > end) return RangeError::kInvalid;
            end = std::min(end, size - 1);
            r.length = end - start + 1;
          }
        }
      }
      if (keep) ranges.push_back(r);
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (noOverlap && ranges.empty()) return RangeError::kNoOverlap;
  return RangeError::kNone;
}

// Sends each byte once: ranges that overlap or touch become one, in the place of the first of
// them, and the rest keep the order the client asked for.
std::vector<Range> coalesce(const std::vector<Range>& ranges) {
  auto touch = [](const Range& a, const Range& b) {
    return a.start <= b.start + b.length && b.start <= a.start + a.length;
  };
  std::vector<Range> out;
  for (Range r : ranges) {
    // The kept ranges never touch one another, so whatever joins `r` touches `r` as it grows.
    std::optional<size_t> at;
    for (size_t i = 0; i < out.size();) {
      if (!touch(out[i], r)) {
        ++i;
        continue;
      }
      const uint64_t end = std::max(out[i].start + out[i].length, r.start + r.length);
      r.start = std::min(out[i].start, r.start);
      r.length = end - r.start;
      if (!at) {
        at = i++;
      } else {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (at) {
      out[*at] = r;
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// ---- body ----

// A stretch of the body: literal text (a part's header) followed by a stretch of the content.
struct Segment {
  std::string text;
  uint64_t offset = 0, length = 0;
};

// Hands out the body piece by piece through one fixed buffer; each piece that needs the content
// comes from exactly one read.
class BodySource {
 public:
  BodySource(Content& content, std::vector<Segment> segments)
      : content_(content), segments_(std::move(segments)), buf_(kChunk) {}

  // The next piece; empty at the end.
  util::Result<std::string_view> next() {
    size_t used = 0;
    while (index_ < segments_.size()) {
      const Segment& s = segments_[index_];
      if (!textDone_) {
        textDone_ = true;
        if (used + s.text.size() + 1 > buf_.size()) buf_.resize(used + s.text.size() + 1);
        std::memcpy(buf_.data() + used, s.text.data(), s.text.size());
        used += s.text.size();
      }
      if (done_ < s.length) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size() - used, s.length - done_));
        auto n = content_.ReadAt(s.offset + done_, buf_.data() + used, want);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return util::Fail("read: the content ended before its size");
        done_ += *n;
        return std::string_view(buf_.data(), used + *n);
      }
      ++index_;
      textDone_ = false;
      done_ = 0;
    }
    return std::string_view(buf_.data(), used);
  }

 private:
  Content& content_;
  std::vector<Segment> segments_;
  std::vector<char> buf_;
  size_t index_ = 0;
  bool textDone_ = false;
  uint64_t done_ = 0;
};

// Up to kSniffLen bytes from the start, read until full or at the end.
util::Result<std::string> readHead(Content& content) {
  std::string head(static_cast<size_t>(std::min<uint64_t>(kSniffLen, content.Size())), '\0');
  size_t got = 0;
  while (got < head.size()) {
    auto n = content.ReadAt(got, head.data() + got, head.size() - got);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    got += *n;
  }
  head.resize(got);
  return head;
}

}  // namespace

std::string FormatHTTPTime(Clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday{day}.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1].data(),
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<Clock::time_point> ParseHTTPTime(std::string_view text) {
  int wd, year, month, day, h, m, s;
  {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    DateReader d(text);
    if (d.name(kDays, wd) && d.literal(", ") && d.number(2, 2, day) && d.literal(" ") &&
        d.name(kMonths, month) && d.literal(" ") && d.number(4, 4, year) && d.literal(" ") &&
        d.clock(h, m, s) && d.literal(" GMT") && d.done())
      return makeTime(year, month + 1, day, h, m, s);
  }
  {
    // "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years from 69 on are in the 1900s.
    DateReader d(text);
    if (d.name(kLongDays, wd) && d.literal(", ") && d.number(2, 2, day) && d.literal("-") &&
        d.name(kMonths, month) && d.literal("-") && d.number(2, 2, year) && d.literal(" ") &&
        d.clock(h, m, s) && d.literal(" GMT") && d.done())
      return makeTime(year + (year >= 69 ? 1900 : 2000), month + 1, day, h, m, s);
  }
  {
    // "Sun Nov  6 08:49:37 1994"; the day may also be written with two digits or one.
    DateReader d(text);
    if (d.name(kDays, wd) && d.literal(" ") && d.name(kMonths, month) && d.literal(" ") &&
        d.optional(' ') && d.number(1, 2, day) && d.literal(" ") && d.clock(h, m, s) &&
        d.literal(" ") && d.number(4, 4, year) && d.done())
      return makeTime(year, month + 1, day, h, m, s);
  }
  return std::nullopt;
}

util::Result<> ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                            Clock::time_point modtime, Content& content, const TypeOf& typeOf) {
  // Restored when the content fails before anything is sent, so the caller answers cleanly.
  const Headers callers = w.Header();
  Headers& h = w.Header();

  if (!isZeroTime(modtime)) h.Set("Last-Modified", FormatHTTPTime(modtime));

  // The order of the checks is the one the conditional headers define together.
  Cond c = checkIfMatch(h, r);
  if (c == Cond::kNone) c = checkIfUnmodifiedSince(r, modtime);
  if (c == Cond::kFalse) {
    w.WriteHeader(412);
    return {};
  }
  switch (checkIfNoneMatch(h, r)) {
    case Cond::kFalse:
      if (isGetOrHead(r)) {
        writeNotModified(w);
      } else {
        w.WriteHeader(412);
      }
      return {};
    case Cond::kNone:
      if (checkIfModifiedSince(r, modtime) == Cond::kFalse) {
        writeNotModified(w);
        return {};
      }
      break;
    case Cond::kTrue:
      break;
  }
  std::string rangeHeader = r.header.Get("Range");
  if (!rangeHeader.empty() && checkIfRange(h, r, modtime) == Cond::kFalse) rangeHeader.clear();

  std::string ctype;
  if (h.Has("Content-Type")) {
    ctype = h.Get("Content-Type");
  } else {
    if (typeOf) ctype = typeOf(name);
    if (ctype.empty()) {
      auto head = readHead(content);
      if (!head) {
        w.Header() = callers;
        return std::unexpected(head.error());
      }
      ctype = DetectContentType(*head);
    }
    h.Set("Content-Type", ctype);
  }

  const uint64_t size = content.Size();
  std::vector<Range> ranges;
  switch (parseRange(rangeHeader, size, ranges)) {
    case RangeError::kNone:
      break;
    case RangeError::kNoOverlap:
      // Some clients send a range with every request; an empty file still answers whole.
      if (size == 0) break;
      h.Set("Content-Range", "bytes */" + std::to_string(size));
      serveError(w, "invalid range: failed to overlap", 416);
      return {};
    case RangeError::kInvalid:
      serveError(w, "invalid range", 416);
      return {};
  }
  uint64_t total = 0;
  for (const Range& ra : ranges) total += ra.length;
  // Asking for more than the whole in pieces is either a mistake or an attempt to make the
  // answer large; the whole content serves either.
  if (total > size) ranges.clear();
  ranges = coalesce(ranges);

  int status = 200;
  std::vector<Segment> segments;
  if (ranges.empty()) {
    segments.push_back({"", 0, size});
  } else if (ranges.size() == 1) {
    // One range never gets a multipart body: a client asking for one may not read one.
    status = 206;
    h.Set("Content-Range", ranges[0].contentRange(size));
    segments.push_back({"", ranges[0].start, ranges[0].length});
  } else {
    status = 206;
    const std::string boundary = sys::RandomHex(30);
    h.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    for (size_t i = 0; i < ranges.size(); ++i) {
      std::string part = (i == 0 ? "--" : "\r\n--") + boundary + "\r\n";
      part += "Content-Range: " + ranges[i].contentRange(size) + "\r\n";
      if (!ctype.empty()) part += "Content-Type: " + ctype + "\r\n";
      part += "\r\n";
      segments.push_back({std::move(part), ranges[i].start, ranges[i].length});
    }
    segments.push_back({"\r\n--" + boundary + "--\r\n", 0, 0});
  }
  uint64_t sendSize = 0;
  for (const Segment& s : segments) sendSize += s.text.size() + s.length;
  const bool single = segments.size() == 1 && segments[0].text.empty();
  const uint64_t singleOffset = single ? segments[0].offset : 0;
  const uint64_t singleLength = single ? segments[0].length : 0;

  h.Set("Accept-Ranges", "bytes");
  h.Set("Content-Length", std::to_string(sendSize));
  if (r.method == "HEAD" || sendSize == 0) {
    w.WriteHeader(status);
    return {};
  }

  // The first read happens before the status goes out, so content that cannot be read at all
  // is still the caller's to answer.
  BodySource body(content, std::move(segments));
  auto piece = body.next();
  if (!piece) {
    w.Header() = callers;
    return std::unexpected(piece.error());
  }
  w.WriteHeader(status);
  // A single stretch of a real file goes from the kernel straight to the socket where the
  // connection can do that; the first piece went out above either way.
  if (single && content.NativeFile() && !piece->empty()) {
    if (!w.Write(*piece)) return util::Fail("write: the answer could not be sent");
    const uint64_t first = piece->size();
    auto sent = w.SendFile(*content.NativeFile(), singleOffset + first, singleLength - first);
    if (sent) return *sent ? util::Result<>{} : util::Fail("write: the answer could not be sent");
    piece = body.next();
    if (!piece) return std::unexpected(piece.error());
  }
  while (!piece->empty()) {
    if (!w.Write(*piece)) return util::Fail("write: the answer could not be sent");
    piece = body.next();
    if (!piece) return std::unexpected(piece.error());
  }
  return {};
}

}  // namespace http
