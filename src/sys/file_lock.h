// An exclusive lock shared by every process of the user, held on a file kept beside what it
// guards. Advisory: it only orders the programs that take it.
#pragma once

#include <cstdint>
#include <string>

#include "sys/error.h"
#include "sys/owned.h"

namespace sys {

class FileLock {
 public:
  // Opens `path`, creating it when missing, and waits as long as it takes for the lock: holders
  // keep it for a read, a change and a write, never across anything slow. Each holder opens the
  // file anew, so two threads of one process wait for each other as two processes do. A lock
  // file that may not be written to is still locked through reading; one that cannot be opened
  // or created (a folder that may not be written to) fails.
  static util::Result<FileLock> Acquire(const std::string& path);

  FileLock(FileLock&& other) noexcept = default;
  // A lock is given up only by letting it go, never by taking another in its place.
  FileLock& operator=(FileLock&&) = delete;

 private:
  // Unlocks before the handle closes.
  struct Unlock {
    using Value = std::intptr_t;
    static constexpr Value none() noexcept { return -1; }
    static bool close(Value handle) noexcept;
  };

  explicit FileLock(std::intptr_t handle) : handle_(handle) {}

  Owned<Unlock> handle_;  // the open lock file
};

}  // namespace sys
