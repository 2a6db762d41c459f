// Points in time as the settings and answers write them: RFC 3339 with as many fraction digits as
// needed, "Z" for UTC or the offset the text carried.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

struct Time {
  // Seconds since 1970-01-01T00:00:00Z; the zero value is the start of year 1, like an unset time.
  std::int64_t seconds = kZeroSeconds;
  std::int32_t nanos = 0;
  // The zone offset the time is shown in; 0 is UTC and written as "Z".
  std::int32_t offsetSeconds = 0;

  static constexpr std::int64_t kZeroSeconds = -62135596800;

  static Time FromSys(std::chrono::system_clock::time_point tp);
  std::chrono::system_clock::time_point ToSys() const;
  bool IsZero() const { return seconds == kZeroSeconds && nanos == 0; }

  // Same instant, whatever the zone.
  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds == b.seconds && a.nanos == b.nanos;
  }
};

// The current time as the service's clock gives it: the wall time and, when it came from the
// system, a monotonic reading. Two instants that both carry one are compared on it, so a change
// of the system clock neither shortens nor lengthens a deadline; an instant made up by a test
// carries none and compares by its wall time.
struct Instant {
  std::chrono::system_clock::time_point wall;
  std::optional<std::chrono::steady_clock::time_point> mono;

  static Instant Now() {
    return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()};
  }
  static Instant At(std::chrono::system_clock::time_point wall) { return {wall, std::nullopt}; }

  Instant operator+(std::chrono::nanoseconds d) const {
    Instant r{wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(d), mono};
    if (mono) r.mono = *mono + d;
    return r;
  }
  bool Before(const Instant& other) const {
    if (mono && other.mono) return *mono < *other.mono;
    return wall < other.wall;
  }
};

// "2026-12-15T10:04:05.5Z", trailing fraction zeros dropped.
std::string FormatRFC3339(const Time& t);

// Reads RFC 3339 text with an optional fraction of up to nine digits; nullopt when malformed.
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace util
