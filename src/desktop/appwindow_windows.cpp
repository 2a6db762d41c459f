// The settings window, driven through the embedded web view's COM interfaces without a loader
// library: the runtime installed on the machine is found by its folders, loaded by its full
// path, and called back on this thread's message loop.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <type_traits>

#include "desktop/appwindow.h"
#include "desktop/browser.h"
#include "desktop/com_windows.h"
#include "desktop/owned_windows.h"
#include "desktop/webview2_windows.h"
#include "desktop/window_class_windows.h"
#include "sys/dir.h"
#include "sys/log.h"
#include "sys/process.h"
#include "sys/utf16.h"

namespace desktop {
namespace {

constexpr wchar_t kClassName[] = L"OrvaneHelperWindow";
// A fixed-size window that can be minimised, never resized or maximised.
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// Asks the window to show the stored address and come to the front.
constexpr UINT kShow = WM_APP + 1;
constexpr auto kReadyWait = std::chrono::seconds(30);

#if defined(__aarch64__) || defined(_M_ARM64)
constexpr char kProcessor[] = "arm64";
#elif defined(__x86_64__) || defined(_M_X64)
constexpr char kProcessor[] = "x64";
#else
constexpr char kProcessor[] = "x86";
#endif

using EnvironmentHandler =
    ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               kEnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerHandler =
    ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               kControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using NewWindowHandler =
    ComHandler<ICoreWebView2NewWindowRequestedEventHandler, kNewWindowRequestedEventHandler,
               ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using WebMessageHandler =
    ComHandler<ICoreWebView2WebMessageReceivedEventHandler, kWebMessageReceivedEventHandler,
               ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;

// One window from its making to its destruction. The runtime's callbacks hold it, so one that
// comes after the window went finds it closed rather than gone.
struct Session {
  // The window object this one belongs to; null once the window went.
  SettingsWindow::Impl* owner = nullptr;
  HWND window = nullptr;
  // The title bar's and the task switcher's icons, drawn for the window's monitor.
  OwnedIcon smallIcon, bigIcon;
  bool closed = false;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> webView;
  // "dark" or "light" once the page said which; empty: the system's app theme.
  std::string pageTheme;
  // The first outcome of making the window; later ones reach nobody.
  std::optional<util::Result<>> outcome;

  void report(util::Result<> r) {
    if (!outcome) outcome = std::move(r);
  }
};

std::string hresultText(const char* what, HRESULT hr) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s: 0x%lx", what, static_cast<unsigned long>(hr));
  return buf;
}

template <class F>
F systemFunction(const wchar_t* module, const char* name) {
  // Only from the system folder: a library of that name beside the program is not the system's.
  HMODULE m = GetModuleHandleW(module);
  if (!m) m = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

// The newer functions of the system that the window uses where they exist.
struct SystemFunctions {
  using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  using ForWindow = UINT(WINAPI*)(HWND);
  using ForSystem = UINT(WINAPI*)();
  using MetricForDpi = int(WINAPI*)(int, UINT);
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  SetAttribute setAttribute = systemFunction<SetAttribute>(L"dwmapi.dll", "DwmSetWindowAttribute");
  ForWindow dpiForWindow = systemFunction<ForWindow>(L"user32.dll", "GetDpiForWindow");
  ForSystem dpiForSystem = systemFunction<ForSystem>(L"user32.dll", "GetDpiForSystem");
  MetricForDpi metricForDpi = systemFunction<MetricForDpi>(L"user32.dll", "GetSystemMetricsForDpi");
  AdjustForDpi adjustForDpi =
      systemFunction<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi");
};

}  // namespace

// Everything here is touched on the thread that owns the program's windows only.
struct SettingsWindow::Impl {
  // Where the page's web addresses for a new window go; absent: the default browser.
  std::function<void(const std::string&)> openInBrowser;
  SystemFunctions system;
  // The address the window shows, or is to show once its view is ready.
  std::string address;
  // The window from its making to its end.
  std::shared_ptr<Session> session;
  bool opening = false;
  // This thread's COM apartment, entered for the web view and left with the window object.
  bool comReady = false;
  bool lastDark = false;
  // The window class, registered for this object's life with a background brush of its own,
  // deleted with the class.
  HINSTANCE instance = nullptr;
  OwnedBrush background;

  ~Impl();
  HWND window() const { return session ? session->window : nullptr; }
};

namespace {

// Windows' app theme: dark when apps are told not to use the light one.
bool darkMode() {
  DWORD value = 1, size = sizeof value;
  const LSTATUS read = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return read == ERROR_SUCCESS && value == 0;
}

// The frame's theme, corners and backdrop, as Windows' own windows have them.
void frameLikeWindows(const Session& s) {
  if (!s.owner || !s.window) return;
  const auto set = s.owner->system.setAttribute;
  const bool dark = darkFrame(s.pageTheme, darkMode());
  s.owner->lastDark = dark;
  if (!set) return;
  const struct {
    DWORD attribute;
    DWORD value;
  } kAttributes[] = {{20, dark ? 1u : 0u},  // immersive dark mode
                     {33, 2},               // rounded corners
                     {38, 2}};              // the main window's backdrop
  for (const auto& a : kAttributes)
    // Windows 10 before 20H1 knew dark mode under the number 19 only.
    if (FAILED(set(s.window, a.attribute, &a.value, sizeof a.value)) && a.attribute == 20)
      set(s.window, 19, &a.value, sizeof a.value);
  SetWindowPos(s.window, nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED |
                   SWP_NOOWNERZORDER);
}

// The window's DPI: its monitor's, where Windows tells it (Windows 10 1607 on); else the
// system's; else 96.
unsigned windowDpi(const SystemFunctions& f, HWND window) {
  const unsigned dpi = f.dpiForWindow && window ? f.dpiForWindow(window)
                       : f.dpiForSystem         ? f.dpiForSystem()
                                                : 96;
  return std::max(dpi, 96u);
}

// A system metric at `dpi`, where Windows can tell one for another DPI than the system's.
int metricFor(const SystemFunctions& f, int index, unsigned dpi) {
  return f.metricForDpi ? f.metricForDpi(index, dpi) : GetSystemMetrics(index);
}

// The window's icons, drawn at its DPI rather than scaled up from the 16-pixel image.
void iconsForDpi(Session& s, unsigned dpi) {
  if (!s.owner) return;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const auto load = [&](int cx, int cy) {
    const SystemFunctions& f = s.owner->system;
    return OwnedIcon(
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                      metricFor(f, cx, dpi), metricFor(f, cy, dpi), 0)));
  };
  s.smallIcon = load(SM_CXSMICON, SM_CYSMICON);
  s.bigIcon = load(SM_CXICON, SM_CYICON);
  if (s.smallIcon.get())
    SendMessageW(s.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(s.smallIcon.get()));
  if (s.bigIcon.get())
    SendMessageW(s.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(s.bigIcon.get()));
}

void fitToWindow(const Session& s) {
  if (!s.controller) return;
  RECT client;
  if (GetClientRect(s.window, &client)) s.controller->put_Bounds(client);
}

void navigate(const Session& s) {
  if (!s.owner) return;
  const std::string& address = s.owner->address;
  if (s.webView && !address.empty()) s.webView->Navigate(sys::Widen(address).c_str());
}

void moveFocus(const Session& s) {
  if (s.controller) s.controller->MoveFocus(kMoveFocusProgrammatic);
}

// A failure while the web view is made: said once, and the window goes.
void fail(Session& s, std::string message) {
  s.report(util::Fail(std::move(message)));
  if (s.window && !s.closed) DestroyWindow(s.window);
}

void onNewWindow(const Session& s, ICoreWebView2NewWindowRequestedEventArgs* args) {
  TaskString uri;
  if (SUCCEEDED(args->get_Uri(uri.put())) && uri && s.owner) {
    const std::string address = uri.str();
    if (opensInBrowser(address)) {
      if (s.owner->openInBrowser)
        s.owner->openInBrowser(address);
      else if (auto opened = OpenInDefaultBrowser(address); !opened)
        sys::Log("settings window: " + opened.error().message());
    }
  }
  // Always handled: the web view never opens a window of its own.
  args->put_Handled(TRUE);
}

void onWebMessage(Session& s, ICoreWebView2WebMessageReceivedEventArgs* args) {
  TaskString message, source;
  if (!s.owner) return;
  if (FAILED(args->TryGetWebMessageAsString(message.put())) || !message) return;
  if (FAILED(args->get_Source(source.put()))) return;
  if (auto theme = themeMessage(message.str(), source.str(), s.owner->address)) {
    s.pageTheme = *theme;
    frameLikeWindows(s);
  }
}

void controllerReady(const std::shared_ptr<Session>& s, HRESULT result,
                     ICoreWebView2Controller* controller) {
  if (s->closed) {
    // The window went while the view was being made: the view goes too.
    if (controller) controller->Close();
    return;
  }
  if (result != S_OK || !controller) return fail(*s, hresultText("WebView2 controller", result));
  s->controller = ComRef<ICoreWebView2Controller>::Share(controller);
  const HRESULT got = controller->get_CoreWebView2(s->webView.put());
  if (got != S_OK || !s->webView) {
    // A view without its page would stay blank for good; the browser shows the page instead.
    return fail(*s, hresultText("WebView2 controller", got != S_OK ? got : E_POINTER));
  }
  if (ComRef<ICoreWebView2Settings> settings;
      SUCCEEDED(s->webView->get_Settings(settings.put())) && settings) {
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
  }
  EventToken token;
  s->webView->add_NewWindowRequested(
      NewWindowHandler::Make([weak = std::weak_ptr<Session>(s)](
                                 ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        if (!args) return;
        if (auto session = weak.lock())
          onNewWindow(*session, args);
        else
          args->put_Handled(TRUE);
      }).get(),
      &token);
  s->webView->add_WebMessageReceived(
      WebMessageHandler::Make([weak = std::weak_ptr<Session>(s)](
                                  ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        auto session = weak.lock();
        if (session && !session->closed && args) onWebMessage(*session, args);
      }).get(),
      &token);
  fitToWindow(*s);
  navigate(*s);
  moveFocus(*s);
  s->report({});
}

void environmentReady(const std::shared_ptr<Session>& s, HRESULT result,
                      ICoreWebView2Environment* env) {
  if (s->closed) return;
  if (result != S_OK || !env) return fail(*s, hresultText("WebView2", result));
  auto handler = ControllerHandler::Make(
      [s](HRESULT r, ICoreWebView2Controller* controller) { controllerReady(s, r, controller); });
  if (const HRESULT hr = env->CreateCoreWebView2Controller(s->window, handler.get()); hr != S_OK)
    fail(*s, hresultText("WebView2 controller", hr));
}

// Starts making the web view in the window; its steps come back through the message loop.
util::Result<> createWebView(const std::string& dll, const std::shared_ptr<Session>& s) {
  // Loaded for good: the runtime keeps threads and callbacks of its own.
  const HMODULE runtime =
      LoadLibraryExW(sys::Widen(dll).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!runtime) return std::unexpected(sys::SystemError("load " + dll, sys::LastError()));
  const auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void (*)()>(
      GetProcAddress(runtime, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create) return std::unexpected(sys::SystemError("WebView2 entry point", sys::LastError()));
  const std::string local = sys::EnvVar("LOCALAPPDATA");
  const std::wstring userData =
      local.empty() ? std::wstring() : sys::Widen(local + "\\OrvaneHelper\\webview");
  auto handler = EnvironmentHandler::Make(
      [s](HRESULT r, ICoreWebView2Environment* env) { environmentReady(s, r, env); });
  if (const HRESULT hr = create(TRUE, 0, userData.c_str(), nullptr, handler.get()); hr != S_OK)
    return util::Fail(hresultText("WebView2", hr));
  return {};
}

// The window's end, however it comes: the view is closed and every reference to it given back.
void destroyed(SettingsWindow::Impl& owner, Session& s) {
  if (s.controller) s.controller->Close();
  s.webView.reset();
  s.controller.reset();
  s.closed = true;
  s.owner = nullptr;
  // Closed before the page came: nobody is owed a browser instead.
  s.report({});
  if (owner.session.get() == &s) {
    owner.opening = false;
    owner.session.reset();
  }
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* owner = reinterpret_cast<SettingsWindow::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  std::shared_ptr<Session> s = owner ? owner->session : nullptr;
  if (!s || s->window != window) return DefWindowProcW(window, message, w, l);
  switch (message) {
    case WM_DESTROY:
      destroyed(*owner, *s);
      return 0;
    case WM_SIZE:
      fitToWindow(*s);
      break;
    case WM_MOVE:
      // The view places its pop-ups (a select's list) from where it last heard the window was.
      if (s->controller) s->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale, or the scale changed: the size Windows suggests
      // keeps the client area's logical size.
      const RECT* suggested = reinterpret_cast<const RECT*>(l);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      iconsForDpi(*s, HIWORD(w));
      return 0;
    }
    case WM_SETFOCUS:
      moveFocus(*s);
      break;
    case WM_SETTINGCHANGE:
      // Follows a change of Windows' theme unless the page chose one.
      frameLikeWindows(*s);
      break;
    case WM_SYSCOMMAND:
      if ((w & 0xFFF0) == SC_SIZE || (w & 0xFFF0) == SC_MAXIMIZE) return 0;
      break;
    case kShow:
      navigate(*s);
      ShowWindow(window, SW_RESTORE);
      SetForegroundWindow(window);
      return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// Registers the window class for the object's life; a class that cannot be registered leaves the
// module's instance, and the window's making says what went wrong.
HINSTANCE registerClass(SettingsWindow::Impl& owner) {
  if (owner.instance) return owner.instance;
  // The page's light paper colour, so that the window never flashes white.
  owner.background.reset(CreateSolidBrush(RGB(248, 246, 241)));
  auto registered =
      RegisterWindowClass(kClassName, windowProc, "window: class", [&owner](WNDCLASSEXW& wc) {
        wc.hIcon = static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0,
                                                 0, LR_DEFAULTSIZE | LR_SHARED));
        wc.hIconSm = static_cast<HICON>(
            LoadImageW(wc.hInstance, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, LR_SHARED));
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = owner.background.get();
      });
  if (!registered) return GetModuleHandleW(nullptr);
  owner.instance = *registered;
  return owner.instance;
}

// The window's frame and place for a client area of `width` × `height` logical pixels at `dpi`.
Rect frameRect(const SystemFunctions& f, int width, int height, unsigned dpi) {
  const Rect client = clientRect(width, height, dpi);
  RECT r{client.left, client.top, client.right, client.bottom};
  if (f.adjustForDpi)
    f.adjustForDpi(&r, kStyle, FALSE, 0, std::max(dpi, 96u));
  else
    AdjustWindowRectEx(&r, kStyle, FALSE, 0);
  RECT work;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return placeWindow({r.left, r.top, r.right, r.bottom},
                     {work.left, work.top, work.right, work.bottom});
}

// Makes the window and starts its web view.
util::Result<> makeWindow(SettingsWindow::Impl& owner, const std::string& dll,
                          const std::string& title, int width, int height,
                          const std::shared_ptr<Session>& s) {
  if (!owner.comReady) {
    // The web view wants a single-threaded apartment on the thread of its window.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return util::Fail(hresultText("WebView2", hr));
    owner.comReady = true;
  }
  const HINSTANCE instance = registerClass(owner);
  const SystemFunctions& f = owner.system;
  const unsigned systemDpi = windowDpi(f, nullptr);
  const Rect place = frameRect(f, width, height, systemDpi);
  s->window =
      CreateWindowExW(0, kClassName, sys::Widen(title).c_str(), kStyle, place.left, place.top,
                      place.width(), place.height(), nullptr, nullptr, instance, nullptr);
  if (!s->window) return std::unexpected(sys::SystemError("window", sys::LastError()));
  SetWindowLongPtrW(s->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&owner));
  // Made, not yet shown: on a monitor of another scale than the system's, it takes that
  // monitor's size before anyone sees it.
  if (const unsigned dpi = windowDpi(f, s->window); dpi != systemDpi) {
    const Rect there = frameRect(f, width, height, dpi);
    SetWindowPos(s->window, nullptr, there.left, there.top, there.width(), there.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  iconsForDpi(*s, windowDpi(f, s->window));
  frameLikeWindows(*s);
  ShowWindow(s->window, SW_SHOW);
  SetForegroundWindow(s->window);
  if (auto started = createWebView(dll, s); !started) {
    s->report(started);
    DestroyWindow(s->window);
    return started;
  }
  return {};
}

std::vector<std::string> folderNames(const std::string& path) {
  std::vector<std::string> out;
  if (auto entries = sys::ReadDirNames(path))
    for (const auto& e : *entries)
      if (e.isDir) out.push_back(e.name);
  return out;
}

bool fileExists(const std::string& path) {
  auto info = sys::Stat(path);
  return info && !info->isDir;
}

// Runs this thread's messages until the window's first outcome, the limit, or the program's end.
void awaitOutcome(const Session& s) {
  const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
  while (!s.outcome) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG msg;
    while (!s.outcome && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The program is ending: the loop that owns the thread must see it too.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

SettingsWindow::Impl::~Impl() {
  if (HWND w = window()) DestroyWindow(w);
  if (instance) UnregisterClassW(kClassName, instance);
  if (comReady) CoUninitialize();
}

SettingsWindow::SettingsWindow(std::function<void(const std::string&)> openInBrowser)
    : impl_(std::make_unique<Impl>()) {
  impl_->openInBrowser = std::move(openInBrowser);
}

SettingsWindow::~SettingsWindow() = default;

util::Result<> SettingsWindow::Open(const std::string& url, const std::string& title, int width,
                                    int height) {
  Impl& st = *impl_;
  st.address = url;
  if (HWND w = st.window()) {
    PostMessageW(w, kShow, 0, 0);
    return {};
  }
  if (st.opening) return {};
  auto dll = runtimeDLL(sys::EnvVar, folderNames, fileExists, kProcessor);
  if (!dll) return std::unexpected(dll.error());
  st.opening = true;
  auto session = std::make_shared<Session>();
  session->owner = &st;
  st.session = session;
  if (auto made = makeWindow(st, *dll, title, width, height, session); !made) {
    if (st.session == session) {
      st.session.reset();
      st.opening = false;
    }
    return made;
  }
  // The caller shows the page in a browser instead when the view cannot be made, and only the
  // runtime's callbacks, which come through this thread's messages, tell whether it can: so the
  // messages are run here until they have told.
  awaitOutcome(*session);
  // Past the limit the window comes up on its own, or goes quietly.
  return session->outcome.value_or(util::Result<>{});
}

void SettingsWindow::Close() {
  if (HWND w = impl_->window()) DestroyWindow(w);
  if (impl_->comReady) {
    CoUninitialize();
    impl_->comReady = false;
  }
}

bool SettingsWindow::FrameIsDark() const {
  return impl_->window() && impl_->lastDark;
}

}  // namespace desktop
