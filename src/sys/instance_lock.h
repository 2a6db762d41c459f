// The one copy of the program that serves a settings file. Held by that copy for as long as it
// runs and free again the moment its process ends, however it ends: a second start learns at once
// whether a copy is running, without asking the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "sys/error.h"
#include "sys/owned.h"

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

  bool held() const { return handle_.valid(); }

 private:
  // Lets the lock go and closes its handle.
  struct Release {
    using Value = std::intptr_t;
    // -1 is neither a descriptor nor a handle that CreateMutexW returns.
    static constexpr Value none() noexcept { return -1; }
    static bool close(Value handle) noexcept;
  };

  explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}

  Owned<Release> handle_;
};

}  // namespace sys
