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

// "2026-12-15T10:04:05.5Z", trailing fraction zeros dropped.
std::string FormatRFC3339(const Time& t);

// Reads RFC 3339 text with an optional fraction of up to nine digits; nullopt when malformed.
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace util
