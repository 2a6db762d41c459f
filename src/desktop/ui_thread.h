// The thread that owns the program's windows. Only it touches them; other threads hand it work.
#pragma once

#include <functional>
#include <memory>

#include "sys/error.h"

namespace desktop {

class UIThread {
 public:
  // Makes the calling thread the one that owns windows: it runs Run and destroys this object.
  static util::Result<UIThread> Create();

  UIThread(UIThread&&) noexcept;
  UIThread& operator=(UIThread&&) noexcept;
  ~UIThread();

  // Queues `task` to run on the owning thread, after the tasks queued before it; from any thread.
  // False, and the task dropped, once Quit has been asked for.
  bool Post(std::function<void()> task);

  // Runs the queued tasks (and on Windows the thread's window messages) until Quit; on the owning
  // thread. A task that throws is logged and the loop goes on.
  void Run();

  // Ends Run once the tasks queued before this call have run; from any thread, before Run too.
  void Quit();

 private:
  struct Impl;
  explicit UIThread(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

namespace detail {
// Runs one task of the loop: what it throws is logged, and the loop goes on.
void RunTask(const std::function<void()>& task);
}  // namespace detail

}  // namespace desktop
