// The owning thread's window messages carry the tasks: a message-only window receives a private
// message whenever tasks wait, so the same loop serves the program's other windows too.
#include <windows.h>

#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "desktop/ui_thread.h"
#include "desktop/window_class_windows.h"
#include "sys/log.h"

namespace desktop {
namespace {

constexpr wchar_t kClassName[] = L"OrvaneConnect.UIThread";

}  // namespace

struct UIThread::Impl {
  HWND window = nullptr;
  UINT message = 0;
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool woken = false;  // a message is on its way to the window
  bool quitting = false;
  bool quitPosted = false;

  ~Impl() {
    if (window) DestroyWindow(window);
  }

  // Under mu: makes sure one message is on its way, however many tasks wait.
  void wake() {
    if (!woken) woken = PostMessageW(window, message, 0, 0) != 0;
  }

  // On the owning thread: runs the tasks that wait, and ends the loop when asked to and nothing
  // is left. One task at a time leaves the queue: a task that opens a modal loop (a message box)
  // comes back here from inside it, and the tasks after it still run in their order.
  void drain() {
    {
      std::lock_guard lock(mu);
      woken = false;
    }
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu);
        if (tasks.empty()) break;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      detail::RunTask(task);
    }
    std::lock_guard lock(mu);
    if (quitting && tasks.empty() && !quitPosted) {
      quitPosted = true;
      PostQuitMessage(0);
    }
  }

  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == self->message) {
      self->drain();
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }
};

UIThread::UIThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UIThread::UIThread(UIThread&&) noexcept = default;
UIThread& UIThread::operator=(UIThread&&) noexcept = default;
UIThread::~UIThread() = default;

util::Result<UIThread> UIThread::Create() {
  auto registered = RegisterWindowClass(kClassName, Impl::proc, "ui thread: window class");
  if (!registered) return std::unexpected(registered.error());
  const HINSTANCE instance = *registered;
  auto impl = std::make_unique<Impl>();
  impl->message = RegisterWindowMessageW(L"OrvaneConnect.UIThread.Tasks");
  if (impl->message == 0)
    return std::unexpected(sys::SystemError("ui thread: private message", sys::LastError()));
  impl->window =
      CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!impl->window)
    return std::unexpected(sys::SystemError("ui thread: window", sys::LastError()));
  SetWindowLongPtrW(impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));
  return UIThread(std::move(impl));
}

bool UIThread::Post(std::function<void()> task) {
  std::lock_guard lock(impl_->mu);
  if (impl_->quitting) return false;
  impl_->tasks.push_back(std::move(task));
  impl_->wake();
  return true;
}

void UIThread::Run() {
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return;
    if (got == -1) {
      sys::Log(sys::SystemError("ui thread: messages", sys::LastError()).message());
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void UIThread::Quit() {
  std::lock_guard lock(impl_->mu);
  impl_->quitting = true;
  impl_->wake();
}

}  // namespace desktop
