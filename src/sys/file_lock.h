// An exclusive lock shared by every process of the user, held on a file kept beside what it
// guards. Advisory: it only orders the programs that take it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "sys/error.h"

namespace sys {

class FileLock {
 public:
  // Opens `path`, creating it when missing, and waits as long as it takes for the lock: holders
  // keep it for a read, a change and a write, never across anything slow. Each holder opens the
  // file anew, so two threads of one process wait for each other as two processes do. A lock
  // file that may not be written to is still locked through reading; one that cannot be opened
  // or created (a folder that may not be written to) fails.
  static util::Result<FileLock> Acquire(const std::string& path);

  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

 private:
  // The descriptor or handle of the open lock file; -1 is neither a descriptor nor a handle
  // CreateFileW returns.
  static constexpr std::intptr_t kNone = -1;

  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  // Unlocks and closes; nothing to do once moved from.
  void release() noexcept;

  std::intptr_t handle_;
};

}  // namespace sys
