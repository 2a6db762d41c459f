// Without windows the owning thread only runs tasks: a plain queue it sleeps on.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "desktop/ui_thread.h"
#include "sys/log.h"

namespace desktop {
struct UIThread::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool quitting = false;
};

UIThread::UIThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UIThread::UIThread(UIThread&&) noexcept = default;
UIThread& UIThread::operator=(UIThread&&) noexcept = default;
UIThread::~UIThread() = default;

util::Result<UIThread> UIThread::Create() {
  return UIThread(std::make_unique<Impl>());
}

bool UIThread::Post(std::function<void()> task) {
  std::lock_guard lock(impl_->mu);
  if (impl_->quitting) return false;
  impl_->tasks.push_back(std::move(task));
  // Notified under the lock: once Run has returned, its owner may destroy the queue.
  impl_->cv.notify_all();
  return true;
}

void UIThread::Run() {
  std::unique_lock lock(impl_->mu);
  for (;;) {
    impl_->cv.wait(lock, [&] { return !impl_->tasks.empty() || impl_->quitting; });
    if (impl_->tasks.empty()) return;
    std::deque<std::function<void()>> batch;
    batch.swap(impl_->tasks);
    lock.unlock();
    for (const auto& task : batch) detail::RunTask(task);
    lock.lock();
  }
}

void UIThread::Quit() {
  std::lock_guard lock(impl_->mu);
  impl_->quitting = true;
  impl_->cv.notify_all();
}

}  // namespace desktop
