// The stop context shared by every background task: one stop, waits that wake on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace sys {

class StopContext {
 public:
  // Ends the context and runs the stop callbacks. A later call returns once the first one has
  // run them all, so whoever owns the context may destroy it after its own call. A callback must
  // not call it.
  void Stop() {
    std::unique_lock lock(mu_);
    if (stopped_) {
      cv_.wait(lock, [&] { return !calling_; });
      return;
    }
    stopped_ = true;
    calling_ = true;
    std::map<size_t, std::function<void()>> callbacks;
    callbacks.swap(callbacks_);
    // Notified under the lock, here and below: a waiter that wakes may destroy the context.
    cv_.notify_all();
    lock.unlock();
    for (auto& [id, f] : callbacks) f();
    lock.lock();
    calling_ = false;
    cv_.notify_all();
  }

  bool Stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }

  // Waits for the duration or the stop, whichever comes first; true when stopped.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return stopped_; });
  }

  void Wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopped_; });
  }

  // Runs `f` once the context stops (at once when it already has). The returned number takes
  // the wish back with Forget, so short operations can register without piling up.
  size_t OnStop(std::function<void()> f) {
    {
      std::lock_guard lock(mu_);
      if (!stopped_) {
        callbacks_.emplace(++nextID_, std::move(f));
        return nextID_;
      }
    }
    f();
    return 0;
  }

  // Once it returns, the callback is not running and never will, so what it touches may go. A
  // callback must not call it.
  void Forget(size_t id) {
    std::unique_lock lock(mu_);
    callbacks_.erase(id);
    cv_.wait(lock, [&] { return !calling_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopped_ = false;
  bool calling_ = false;  // Stop is running the callbacks it took
  std::map<size_t, std::function<void()>> callbacks_;
  size_t nextID_ = 0;
};

}  // namespace sys
