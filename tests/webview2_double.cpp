// A stand-in for the embedded web view's runtime library, for machines without the runtime. It
// exports the entry point the settings window calls, answers the few methods the window uses,
// calls back through the thread's message loop as the runtime does, and writes each call to the
// file named by ORVANE_WEBVIEW_RECORD, one line each. Its objects are laid out slot by slot from
// the runtime's documented method order, independently of the program's declarations, so a slot
// out of place in either shows as a wrong call.
//
// ORVANE_WEBVIEW_FAIL makes one step fail: "create" (the entry point), "environment" (the
// environment's completion) or "controller" (the controller's completion).
#include <windows.h>

#include <objbase.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desktop/webview2_windows.h"

namespace {

using namespace desktop;

std::string narrow(LPCWSTR s) {
  if (!s) return "(null)";
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string env(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? narrow(value) : std::string();
}

void record(const std::string& line) {
  const std::string path = env(L"ORVANE_WEBVIEW_RECORD");
  if (path.empty()) return;
  std::wstring wide(path.size() + 1, L'\0');
  wide.resize(MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(),
                                  static_cast<int>(wide.size())) -
              1);
  HANDLE f = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
}

bool failsAt(const char* step) {
  return env(L"ORVANE_WEBVIEW_FAIL") == step;
}

// Work for later, run from the thread's message loop as the runtime's callbacks are.
std::map<UINT_PTR, std::function<void()>>& later() {
  static std::map<UINT_PTR, std::function<void()>> m;
  return m;
}
void CALLBACK runLater(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto it = later().find(id);
  if (it == later().end()) return;
  auto work = std::move(it->second);
  later().erase(it);
  work();
}
void post(std::function<void()> work) {
  const UINT_PTR id = SetTimer(nullptr, 0, 0, runLater);
  if (id) later()[id] = std::move(work);
}

LONG live = 0;

// An object of the double: a table of slots first, as every COM object has.
struct Object {
  void* const* slots;
  LONG refs = 1;
  const char* kind;  // recorded as it comes and goes; event arguments have none
  std::function<void()> onFree;
  void (*destroy)(Object*) = [](Object* o) { delete o; };
};

Object* make(void* const* slots, const char* kind) {
  ++live;
  record(std::string("new ") + kind);
  return new Object{slots, 1, kind, {}};
}

template <class T>
T* makeArgs(void* const* slots) {
  ++live;
  auto* o = new T;
  o->slots = slots;
  o->kind = nullptr;
  o->destroy = [](Object* p) { delete static_cast<T*>(p); };
  return o;
}

HRESULT STDMETHODCALLTYPE queryInterface(Object* self, REFIID, void** out) {
  // The program never asks; whatever is asked gets the object itself.
  *out = self;
  ++self->refs;
  return S_OK;
}
ULONG STDMETHODCALLTYPE addRef(Object* self) {
  return ++self->refs;
}
ULONG STDMETHODCALLTYPE release(Object* self) {
  const LONG left = --self->refs;
  if (left == 0) {
    if (self->kind) record(std::string("free ") + self->kind);
    if (self->onFree) self->onFree();
    self->destroy(self);
    --live;
  }
  return left;
}
HRESULT STDMETHODCALLTYPE notImplemented(Object*) {
  return E_NOTIMPL;
}

template <size_t N>
struct Slots {
  void* at[N];
  Slots() {
    for (auto& s : at) s = reinterpret_cast<void*>(notImplemented);
    at[0] = reinterpret_cast<void*>(queryInterface);
    at[1] = reinterpret_cast<void*>(addRef);
    at[2] = reinterpret_cast<void*>(release);
  }
  template <class F>
  Slots& set(size_t i, F f) {
    at[i] = reinterpret_cast<void*>(f);
    return *this;
  }
};

LPWSTR taskCopy(const std::wstring& s) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (out) wcscpy(out, s.c_str());
  return out;
}

// The web view of the one controller, and the program's handlers it holds.
Object* webView = nullptr;
std::vector<ICoreWebView2NewWindowRequestedEventHandler*> newWindowHandlers;
std::vector<ICoreWebView2WebMessageReceivedEventHandler*> messageHandlers;

void dropHandlers() {
  for (auto* h : newWindowHandlers) h->Release();
  for (auto* h : messageHandlers) h->Release();
  newWindowHandlers.clear();
  messageHandlers.clear();
}

// Settings: 10 put_IsStatusBarEnabled, 12 put_AreDevToolsEnabled, 14
// put_AreDefaultContextMenusEnabled, 18 put_IsZoomControlEnabled.
template <int kSlot>
HRESULT STDMETHODCALLTYPE putSetting(Object*, BOOL on) {
  static const std::map<int, const char*> names = {{10, "put_IsStatusBarEnabled"},
                                                   {12, "put_AreDevToolsEnabled"},
                                                   {14, "put_AreDefaultContextMenusEnabled"},
                                                   {18, "put_IsZoomControlEnabled"}};
  record(std::string("settings.") + names.at(kSlot) + " " + std::to_string(on));
  return S_OK;
}
const Slots<19>& settingsSlots() {
  static const Slots<19> s = Slots<19>()
                                 .set(10, putSetting<10>)
                                 .set(12, putSetting<12>)
                                 .set(14, putSetting<14>)
                                 .set(18, putSetting<18>);
  return s;
}

// The web view: 3 get_Settings, 5 Navigate, 34 add_WebMessageReceived, 44 add_NewWindowRequested.
HRESULT STDMETHODCALLTYPE getSettings(Object*, Object** out) {
  record("webview.get_Settings");
  *out = make(settingsSlots().at, "settings");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigateTo(Object*, LPCWSTR uri) {
  record("webview.Navigate " + narrow(uri));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE addWebMessage(Object*, ICoreWebView2WebMessageReceivedEventHandler* h,
                                        EventToken* token) {
  record("webview.add_WebMessageReceived");
  h->AddRef();
  messageHandlers.push_back(h);
  *token = 1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE addNewWindow(Object*, ICoreWebView2NewWindowRequestedEventHandler* h,
                                       EventToken* token) {
  record("webview.add_NewWindowRequested");
  h->AddRef();
  newWindowHandlers.push_back(h);
  *token = 2;
  return S_OK;
}
const Slots<46>& webViewSlots() {
  static const Slots<46> s = Slots<46>()
                                 .set(3, getSettings)
                                 .set(5, navigateTo)
                                 .set(34, addWebMessage)
                                 .set(44, addNewWindow);
  return s;
}

// The controller: 6 put_Bounds, 12 MoveFocus, 23 NotifyParentWindowPositionChanged, 24 Close,
// 25 get_CoreWebView2.
HRESULT STDMETHODCALLTYPE putBounds(Object*, RECT r) {
  record("controller.put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
         std::to_string(r.right) + " " + std::to_string(r.bottom));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE moveFocus(Object*, int reason) {
  record("controller.MoveFocus " + std::to_string(reason));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE closeController(Object*) {
  record("controller.Close");
  dropHandlers();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getWebView(Object*, Object** out) {
  record("controller.get_CoreWebView2");
  *out = webView;
  if (webView) addRef(webView);
  return webView ? S_OK : E_FAIL;
}
HRESULT STDMETHODCALLTYPE notifyParentMoved(Object*) {
  record("controller.NotifyParentWindowPositionChanged");
  return S_OK;
}
const Slots<26>& controllerSlots() {
  static const Slots<26> s = Slots<26>()
                                 .set(6, putBounds)
                                 .set(12, moveFocus)
                                 .set(23, notifyParentMoved)
                                 .set(24, closeController)
                                 .set(25, getWebView);
  return s;
}

// The environment: 3 CreateCoreWebView2Controller.
HRESULT STDMETHODCALLTYPE createController(
    Object* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
  record(std::string("environment.CreateCoreWebView2Controller") +
         (IsWindow(parent) ? "" : " (no window)"));
  h->AddRef();
  addRef(self);
  post([self, h] {
    if (failsAt("controller")) {
      h->Invoke(E_ACCESSDENIED, nullptr);
    } else {
      Object* controller = make(controllerSlots().at, "controller");
      webView = make(webViewSlots().at, "webview");
      addRef(self);  // the controller keeps its environment
      controller->onFree = [self] {
        dropHandlers();
        if (webView) release(std::exchange(webView, nullptr));
        release(self);
      };
      h->Invoke(S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller));
      release(controller);
    }
    h->Release();
    release(self);
  });
  return S_OK;
}
const Slots<4>& environmentSlots() {
  static const Slots<4> s = Slots<4>().set(3, createController);
  return s;
}

// Event arguments: a new-window request (3 get_Uri, 6 put_Handled) and a web message (3
// get_Source, 5 TryGetWebMessageAsString).
struct NewWindowArgs : Object {
  std::wstring uri;
  BOOL handled = FALSE;
};
HRESULT STDMETHODCALLTYPE getUri(NewWindowArgs* self, LPWSTR* out) {
  *out = taskCopy(self->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE putHandled(NewWindowArgs* self, BOOL handled) {
  record("newwindow.put_Handled " + std::to_string(handled));
  self->handled = handled;
  return S_OK;
}
struct MessageArgs : Object {
  std::wstring source, message;
};
HRESULT STDMETHODCALLTYPE getSource(MessageArgs* self, LPWSTR* out) {
  *out = taskCopy(self->source);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getMessage(MessageArgs* self, LPWSTR* out) {
  *out = taskCopy(self->message);
  return S_OK;
}

}  // namespace

extern "C" {

// The runtime's entry point: makes an environment and reports it later.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
  record("create " + std::to_string(checkRunningInstance) + " " + std::to_string(runtimeType) +
         " " + narrow(userDataFolder) + (options ? " (options)" : ""));
  if (failsAt("create")) return E_FAIL;
  h->AddRef();
  post([h] {
    if (failsAt("environment")) {
      h->Invoke(E_FAIL, nullptr);
    } else {
      Object* environment = make(environmentSlots().at, "environment");
      h->Invoke(S_OK, reinterpret_cast<ICoreWebView2Environment*>(environment));
      release(environment);
    }
    h->Release();
  });
  return S_OK;
}

// How many of the double's objects are alive: 0 once the program gave every reference back.
__declspec(dllexport) LONG WebViewDoubleLive() {
  return live;
}

// The page asks for a new window on `uri`; whether the program marked the request handled.
__declspec(dllexport) BOOL WebViewDoubleNewWindow(LPCWSTR uri) {
  static const Slots<7> slots = Slots<7>().set(3, getUri).set(6, putHandled);
  auto* args = makeArgs<NewWindowArgs>(slots.at);
  args->uri = uri;
  for (auto* h : std::vector(newWindowHandlers))
    h->Invoke(reinterpret_cast<ICoreWebView2*>(webView),
              reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
  const BOOL handled = args->handled;
  release(args);
  return handled;
}

// A document at `source` posts `message`.
__declspec(dllexport) void WebViewDoubleMessage(LPCWSTR source, LPCWSTR message) {
  static const Slots<6> slots = Slots<6>().set(3, getSource).set(5, getMessage);
  auto* args = makeArgs<MessageArgs>(slots.at);
  args->source = source;
  args->message = message;
  for (auto* h : std::vector(messageHandlers))
    h->Invoke(reinterpret_cast<ICoreWebView2*>(webView),
              reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
  release(args);
}

}  // extern "C"
