// The one copy of the program that serves a settings file. Held by that copy for as long as it
// runs and free again the moment its process ends, however it ends: a second start learns at once
// whether a copy is running, without asking the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sys/error.h"

namespace sys {

class InstanceLock {
 public:
  // Holds nothing: what a process goes on with where the system gives no lock at all.
  InstanceLock() = default;

  // Takes the lock for the settings file at `settingsPath` for this user, waiting at most `wait`
  // for a holder to let go. Nothing when another process still holds it; an error when the
  // system gives no lock (a folder that may not be written to). Held by the calling thread on
  // Windows: take it on the thread that lives as long as the program.
  static util::Result<std::optional<InstanceLock>> Take(const std::string& settingsPath,
                                                        std::chrono::milliseconds wait);

  InstanceLock(InstanceLock&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  InstanceLock& operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { release(); }

  bool held() const { return handle_ != kNone; }

 private:
  // -1 is neither a descriptor nor a handle that CreateMutexW returns.
  static constexpr std::intptr_t kNone = -1;

  explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
  void release() noexcept;

  std::intptr_t handle_ = kNone;
};

}  // namespace sys
