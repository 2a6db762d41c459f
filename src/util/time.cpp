/*
 * Converts between the system clock, a count of seconds and nanoseconds, and RFC 3339 text. The
 * seconds are counted in UTC throughout: formatting adds the offset to get the local date and
 * time, and parsing subtracts it again, so the offset changes how an instant looks and not which
 * one it is. Nanoseconds are kept between 0 and 999999999, also before 1970, and both directions
 * of the text conversion rely on that range.
 */
#include "util/time.h"

#include <cstdio>

namespace util {
namespace {

using namespace std::chrono;

// Checks the length before it touches a character, so callers may ask for a field past the end of
// the text. On failure `out` may hold a partial number.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Time Time::FromSys(system_clock::time_point tp) {
  auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  std::int64_t s = ns / 1'000'000'000, r = ns % 1'000'000'000;
  // Division rounds toward zero, so an instant before 1970 leaves a negative remainder. For -1.5 s
  // it gives -1 and -500000000, which become -2 and +500000000.
  if (r < 0) {
    r += 1'000'000'000;
    --s;
  }
  return Time{s, static_cast<std::int32_t>(r), 0};
}

system_clock::time_point Time::ToSys() const {
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds * 1s) +
                                  duration_cast<system_clock::duration>(nanoseconds(nanos)));
}

namespace {

// `value` in exactly `width` decimal digits; formatting every entry of a large listing this way
// costs a fraction of a formatted print.
void appendDigits(std::string& out, std::uint32_t value, int width) {
  // Filled from the right, which yields leading zeros: 5 in width 2 is "05". The width may not
  // exceed the ten characters here.
  char digits[10];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<size_t>(width));
}

}  // namespace

std::string FormatRFC3339(const Time& t) {
  std::int64_t local = t.seconds + t.offsetSeconds;
  std::int64_t days = local / 86400, rem = local % 86400;
  // Same borrow as in FromSys: local second -1 becomes day -1 and 86399, which is 1969-12-31 at
  // 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  const int year = static_cast<int>(ymd.year());
  std::string out;
  out.reserve(40);
  if (year >= 0 && year <= 9999) {
    appendDigits(out, static_cast<std::uint32_t>(year), 4);
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", year);
    out += buf;
  }
  out += '-';
  appendDigits(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  appendDigits(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  appendDigits(out, static_cast<std::uint32_t>(rem / 3600), 2);
  out += ':';
  appendDigits(out, static_cast<std::uint32_t>(rem / 60 % 60), 2);
  out += ':';
  appendDigits(out, static_cast<std::uint32_t>(rem % 60), 2);
  if (t.nanos != 0) {
    out += '.';
    std::uint32_t frac = static_cast<std::uint32_t>(t.nanos);
    int width = 9;
    // Ends because nanos is not zero here. 50000000 loses seven zeros and leaves 5 in width 2,
    // written ".05".
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    appendDigits(out, frac, width);
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    int off = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
    out += t.offsetSeconds < 0 ? '-' : '+';
    appendDigits(out, static_cast<std::uint32_t>(off / 3600 % 100), 2);
    out += ':';
    appendDigits(out, static_cast<std::uint32_t>(off / 60 % 60), 2);
  }
  return out;
}

std::optional<Time> ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test stands before the first direct index; 20 characters is the shortest valid
  // form, "2026-12-15T10:04:05Z".
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return std::nullopt;
    // Pads to nine digits, so ".5" is read as 500000000.
    for (size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < n ? s[start + i] - '0' : 0);
  }
  std::int32_t offset = 0;
  std::string_view zone = s.substr(pos);
  if (zone == "Z" || zone == "z") {
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh, om;
    if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  std::int64_t local = days * 86400 + h * 3600 + mi * 60 + se;
  // 10:04:05+02:00 has offset 7200 and is stored as 08:04:05 UTC.
  return Time{local - offset, nanos, offset};
}

}  // namespace util
