// The icon's window is a hidden top-level window rather than a message-only one: only top-level
// windows hear the shell announce that the taskbar was made again (after Explorer restarts), and
// then the icon must be added again.
#include "desktop/tray_windows.h"

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "desktop/owned_windows.h"
#include "desktop/tray.h"
#include "desktop/window_class_windows.h"
#include "sys/error.h"
#include "sys/log.h"
#include "sys/utf16.h"

namespace desktop {
namespace detail {

std::wstring TipText(const std::string& tooltip) {
  std::wstring tip = sys::Widen(tooltip);
  constexpr size_t kMax = 127;
  if (tip.size() <= kMax) return tip;
  size_t cut = kMax;
  // Never end on the first half of a surrogate pair.
  if (tip[cut - 1] >= 0xD800 && tip[cut - 1] <= 0xDBFF) --cut;
  return tip.substr(0, cut);
}

}  // namespace detail

namespace {

using namespace detail;

// The shell may not be ready at sign-in: it is asked again every 2 s for a minute.
constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT kRetryEvery = 2000;
constexpr std::chrono::seconds kRetryFor{60};

}  // namespace

struct TrayIcon::Impl {
  sys::StopContext* stop = nullptr;
  size_t stopID = 0;
  TrayMenu menu;
  HWND window = nullptr;
  HICON icon = nullptr;
  // The program's own icon, when it could be loaded; otherwise `icon` is the system's.
  OwnedIcon ownIcon;
  NOTIFYICONDATAW data{};
  bool added = false;
  std::chrono::steady_clock::time_point firstTry;
  UINT taskbarCreated = 0;
  // Pause and Quit run on a thread of their own, so that neither the settings' writing nor the
  // stop holds up the loop; they are waited for when the icon goes.
  std::vector<std::future<void>> runs;

  ~Impl() {
    if (window) DestroyWindow(window);
    for (auto& r : runs) r.wait();
  }

  // Open shows a window of this thread, so it runs right here.
  void runOpen() {
    if (!menu.Open) return;
    try {
      menu.Open();
    } catch (const std::exception& e) {
      sys::Log(std::string("icon: ") + e.what());
    }
  }

  void start(const std::function<void()>& f) {
    if (!f) return;
    std::erase_if(runs, [](const std::future<void>& r) {
      return r.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    runs.push_back(std::async(std::launch::async, [f] {
      try {
        f();
      } catch (const std::exception& e) {
        sys::Log(std::string("icon: ") + e.what());
      }
    }));
  }

  // Adds the icon; while the shell refuses, asks again until a minute has passed. A shell that
  // is still starting may report an add as failed and show the icon all the same: whatever it
  // holds for this window goes first, so a second add leaves no ghost beside it.
  void add() {
    Shell_NotifyIconW(NIM_DELETE, &data);
    if (Shell_NotifyIconW(NIM_ADD, &data)) {
      added = true;
      KillTimer(window, kRetryTimer);
      return;
    }
    const std::error_code code = sys::LastError();
    if (std::chrono::steady_clock::now() - firstTry < kRetryFor) {
      SetTimer(window, kRetryTimer, kRetryEvery, nullptr);
      return;
    }
    KillTimer(window, kRetryTimer);
    sys::Log("icon: the notification icon could not be added\n" + code.message());
  }

  void showMenu() {
    HMENU popup = CreatePopupMenu();
    if (!popup) return;
    const TrayEntries labels =
        menu.Labels ? menu.Labels()
                    : TrayEntries{"Open settings", "Pause sharing", "Quit Orvane Connect"};
    const std::wstring open = sys::Widen(labels.open), pause = sys::Widen(labels.pause),
                       quit = sys::Widen(labels.quit);
    AppendMenuW(popup, MF_STRING, kOpenCommand, open.c_str());
    if (menu.Pause) AppendMenuW(popup, MF_STRING, kPauseCommand, pause.c_str());
    AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(popup, MF_STRING, kQuitCommand, quit.c_str());
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its owner is in the foreground, and
    // only once the owner has seen one more message after it.
    SetForegroundWindow(window);
    UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON;
    if (menu.RightToLeft && menu.RightToLeft()) flags |= TPM_LAYOUTRTL;
    const UINT_PTR chosen = TrackPopupMenu(popup, flags, at.x, at.y, 0, window, nullptr);
    DestroyMenu(popup);
    if (!window) return;  // the stop came while the menu was open
    PostMessageW(window, WM_NULL, 0, 0);
    if (chosen == kOpenCommand) runOpen();
    if (chosen == kPauseCommand && menu.Pause)
      start([pause = menu.Pause, paused = labels.paused] { pause(!paused); });
    if (chosen == kQuitCommand) {
      PostMessageW(window, WM_CLOSE, 0, 0);
      start(menu.Quit);
    }
  }

  LRESULT handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
      case WM_DESTROY:
        // Also after an add reported as failed, which may have shown the icon anyway.
        Shell_NotifyIconW(NIM_DELETE, &data);
        added = false;
        KillTimer(window, kRetryTimer);
        window = nullptr;
        return 0;
      case WM_CLOSE:
        DestroyWindow(window);
        return 0;
      case WM_TIMER:
        if (w == kRetryTimer && !added) add();
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // The session ends: once this returns, Windows may end the process at any moment, so
        // the orderly stop runs to its end right here.
        if (w && menu.EndSession) menu.EndSession();
        return 0;
      case kCallback:
        if (LOWORD(l) == WM_LBUTTONDBLCLK) runOpen();
        if (LOWORD(l) == WM_RBUTTONUP) showMenu();
        return 0;
    }
    if (message == taskbarCreated && taskbarCreated != 0) {
      added = false;
      firstTry = std::chrono::steady_clock::now();
      add();
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->window == window) return self->handle(message, w, l);
    return DefWindowProcW(window, message, w, l);
  }
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void TrayIcon::SetTooltip(const std::string& tooltip) {
  NOTIFYICONDATAW& d = impl_->data;
  const std::wstring tip = TipText(tooltip);
  std::fill(std::begin(d.szTip), std::end(d.szTip), L'\0');
  tip.copy(d.szTip, tip.size());
  // An icon the shell does not hold yet takes the new text when it is added.
  if (impl_->window && impl_->added) Shell_NotifyIconW(NIM_MODIFY, &d);
}

TrayIcon::~TrayIcon() {
  impl_->stop->Forget(impl_->stopID);
}

util::Result<std::unique_ptr<TrayIcon>> TrayIcon::Run(sys::StopContext& stop, TrayMenu menu) {
  auto registered = RegisterWindowClass(kClassName, Impl::proc, "icon window class");
  if (!registered) return std::unexpected(registered.error());
  const HINSTANCE instance = *registered;
  auto impl = std::make_unique<Impl>();
  impl->menu = std::move(menu);
  impl->window = CreateWindowExW(0, kClassName, kClassName, 0, 0, 0, 0, 0, nullptr, nullptr,
                                 instance, nullptr);
  if (!impl->window) return std::unexpected(sys::SystemError("icon window", sys::LastError()));
  SetWindowLongPtrW(impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));
  impl->taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

  const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  impl->ownIcon.reset(
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, cx, cy, 0)));
  impl->icon = impl->ownIcon.valid() ? impl->ownIcon.get() : LoadIconW(nullptr, IDI_APPLICATION);

  NOTIFYICONDATAW& d = impl->data;
  d.cbSize = sizeof d;
  d.hWnd = impl->window;
  d.uID = kIconID;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = kCallback;
  d.hIcon = impl->icon;
  const std::wstring tip = TipText(impl->menu.Tooltip);
  tip.copy(d.szTip, tip.size());

  impl->firstTry = std::chrono::steady_clock::now();
  impl->add();
  // The stop closes the icon from whichever thread it comes; closing is a message to its window.
  impl->stop = &stop;
  HWND window = impl->window;
  impl->stopID = stop.OnStop([window] { PostMessageW(window, WM_CLOSE, 0, 0); });
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

}  // namespace desktop
