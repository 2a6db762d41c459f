// FILETIME (100-ns steps since 1601-01-01) to and from the system clock (Windows only). Windows
// keeps times the clock cannot hold (a zero FILETIME is a real value, shown as 1601); they are
// clamped to the clock's range rather than wrapped into some other date.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>

namespace sys {

inline constexpr std::int64_t kFileTimeToUnix = 116444736000000000LL;

inline std::chrono::system_clock::time_point FromFileTime(FILETIME ft) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  using Clock = std::chrono::system_clock;
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  const std::int64_t lo =
      std::chrono::duration_cast<Ticks>(Clock::time_point::min().time_since_epoch()).count() + 1;
  const std::int64_t hi =
      std::chrono::duration_cast<Ticks>(Clock::time_point::max().time_since_epoch()).count() - 1;
  // Ticks since 1970; both sides stay far inside 64 bits.
  std::int64_t unixTicks = ticks < 0 ? hi : ticks - kFileTimeToUnix;
  if (unixTicks < lo) unixTicks = lo;
  if (unixTicks > hi) unixTicks = hi;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(Ticks(unixTicks)));
}

inline FILETIME ToFileTime(std::chrono::system_clock::time_point t) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  std::int64_t ticks =
      std::chrono::duration_cast<Ticks>(t.time_since_epoch()).count() + kFileTimeToUnix;
  if (ticks < 0) ticks = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return ft;
}

}  // namespace sys
