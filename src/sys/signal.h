// A wake-up with room for one: offering never waits, and offers made while one is queued merge.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sys/stop.h"

namespace sys {

class Signal {
 public:
  void Offer() {
    {
      std::lock_guard lock(mu_);
      queued_ = true;
    }
    cv_.notify_all();
  }

  // Waits until a signal is queued (and takes it), the duration passes or `stop` stops.
  // True when a signal was taken.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d, StopContext& stop) {
    size_t id = stop.OnStop([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, d, [&] { return queued_ || stop.Stopped(); });
    bool taken = std::exchange(queued_, false);
    lock.unlock();
    stop.Forget(id);
    return taken;
  }

  bool Queued() const {
    std::lock_guard lock(mu_);
    return queued_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool queued_ = false;
};

}  // namespace sys
