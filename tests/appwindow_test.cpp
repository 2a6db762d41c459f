// The settings window: its arithmetic and filters everywhere; under Windows its whole life with a
// stand-in for the web view runtime, on the display.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "desktop/appwindow.h"
#include "standins.h"
#include "support.h"
#include "sys/fs.h"
#include "sys/utf16.h"

namespace {

TEST(AppWindow, RuntimeVersionsOrderAsNumbers) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {
      {"119.0.2151.44", "120.0.2210.61", -1},
      {"120.0.2210.61", "120.0.2210.61", 0},
      {"9.0.0.1", "10.0.0.0", -1},          // numbers, not text
      {"120.0.2210", "120.0.2210.61", -1},  // a prefix is the lower
      {"120.0.2210.61", "120", 1},
      {"1.beta.3", "1.0.3", 0},  // a part that does not read is 0
      {"x", "0", 0},
      {"1.2.3.4", "1.2.10.0", -1},
  };
  for (const Case& c : cases) {
    const int got = desktop::compareVersions(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
}

TEST(AppWindow, TheHighestInstalledRuntimeIsLoaded) {
  const std::string app = "\\Microsoft\\EdgeWebView\\Application";
  std::map<std::string, std::string> env = {
      {"ProgramFiles(x86)", "C:\\PF86"}, {"ProgramFiles", "C:\\PF"}, {"LOCALAPPDATA", "C:\\Local"}};
  std::map<std::string, std::vector<std::string>> folders = {
      {"C:\\PF86" + app, {"119.0.2151.44", "SetupMetrics"}},
      {"C:\\PF" + app, {"121.0.0.1"}},  // a folder without the library: a runtime half removed
      {"C:\\Local" + app, {"120.0.2210.61"}},
  };
  std::vector<std::string> files = {
      "C:\\PF86" + app + "\\119.0.2151.44\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
      "C:\\PF" + app + "\\121.0.0.1\\EBWebView\\x86\\EmbeddedBrowserWebView.dll",
      "C:\\Local" + app + "\\120.0.2210.61\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
  };
  auto find = [&] {
    return desktop::runtimeDLL([&](const std::string& name) { return env[name]; },
                               [&](const std::string& path) { return folders[path]; },
                               [&](const std::string& path) {
                                 return std::find(files.begin(), files.end(), path) != files.end();
                               },
                               "x64");
  };
  auto found = find();
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, files[2]);

  // An unset place is not looked in; with none left there is no runtime.
  env["LOCALAPPDATA"] = "";
  EXPECT_EQ(find().value_or(""), files[0]);
  env["ProgramFiles(x86)"] = "";
  found = find();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "WebView2 runtime not found");
}

TEST(AppWindow, SizeFollowsTheDisplayAndStaysInTheWorkArea) {
  using desktop::Rect;
  EXPECT_EQ(desktop::clientRect(360, 605, 144), (Rect{0, 0, 540, 907}));
  EXPECT_EQ(desktop::clientRect(360, 605, 96), (Rect{0, 0, 360, 605}));
  EXPECT_EQ(desktop::clientRect(360, 605, 120), (Rect{0, 0, 450, 756}));  // 756.25
  EXPECT_EQ(desktop::clientRect(360, 605, 0), (Rect{0, 0, 360, 605}));

  // Centred in the work area, which need not start at the screen's corner.
  EXPECT_EQ(desktop::placeWindow({-8, -31, 548, 915}, {100, 50, 1380, 1050}),
            (Rect{462, 77, 1018, 1023}));
  // A work area lower than the window: as high as the work area, at its top.
  EXPECT_EQ(desktop::placeWindow({-8, -31, 548, 915}, {0, 0, 1280, 720}), (Rect{362, 0, 918, 720}));
}

TEST(AppWindow, ThePageChoosesTheFrameThemeElseWindowsDoes) {
  EXPECT_TRUE(desktop::darkFrame("", true));
  EXPECT_FALSE(desktop::darkFrame("", false));
  EXPECT_TRUE(desktop::darkFrame("dark", false));
  EXPECT_FALSE(desktop::darkFrame("light", true));
}

TEST(AppWindow, OnlyTheSettingsPageSetsTheTheme) {
  const std::string address = "http://127.0.0.1:47613/admin/enter?k=00ff";
  struct Case {
    const char *message, *source, *theme;
  } cases[] = {
      {"theme:dark", "http://127.0.0.1:47613/", "dark"},
      {"theme:light", "http://127.0.0.1:47613/?x#y", "light"},
      {"theme:light", "http://127.0.0.1:47613", "light"},
      {"theme:Dark", "http://127.0.0.1:47613/", nullptr},
      {"theme:dark ", "http://127.0.0.1:47613/", nullptr},
      {"theme:", "http://127.0.0.1:47613/", nullptr},
      {"{\"theme\":\"dark\"}", "http://127.0.0.1:47613/", nullptr},
      {"theme:dark", "http://127.0.0.1:47614/", nullptr},
      {"theme:dark", "http://127.0.0.1:476130/", nullptr},
      {"theme:dark", "http://127.0.0.1:47613@example.com/", nullptr},
      {"theme:dark", "https://127.0.0.1:47613/", nullptr},
      {"theme:dark", "about:blank", nullptr},
      {"theme:dark", "", nullptr},
  };
  for (const Case& c : cases) {
    auto theme = desktop::themeMessage(c.message, c.source, address);
    EXPECT_EQ(theme.value_or("none"), c.theme ? c.theme : "none")
        << c.message << " from " << c.source;
  }
}

TEST(AppWindow, OnlyWebAddressesLeaveForTheBrowser) {
  for (const char* uri : {"https://orvane.example/download", "http://127.0.0.1:8787/x"})
    EXPECT_TRUE(desktop::opensInBrowser(uri)) << uri;
  for (const char* uri : {"mailto:a@example.com", "javascript:alert(1)", "file:///C:/Windows",
                          "HTTPS://example.com/", "ms-settings:", "", "http:/x", " https://x"})
    EXPECT_FALSE(desktop::opensInBrowser(uri)) << uri;
}

#ifndef _WIN32

TEST(AppWindow, NoWindowHere) {
  desktop::SettingsWindow window;
  auto opened = window.Open("http://127.0.0.1:1/", "Orvane Connect", 360, 605);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "no settings window here");
}

#else

// Windows' app theme for a test's length, put back afterwards.
class AppTheme {
 public:
  AppTheme() {
    DWORD size = sizeof before_;
    had_ = RegGetValueW(HKEY_CURRENT_USER, kPath, kValue, RRF_RT_REG_DWORD, nullptr, &before_,
                        &size) == ERROR_SUCCESS;
    dark(false);
  }
  ~AppTheme() {
    if (had_)
      write(before_);
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kPath, kValue);
  }
  void dark(bool on) { write(on ? 0 : 1); }

 private:
  static constexpr wchar_t kPath[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  static constexpr wchar_t kValue[] = L"AppsUseLightTheme";
  static void write(DWORD v) {
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return;
    RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
  }
  DWORD before_ = 1;
  bool had_ = false;
};

// The window's life with the stand-in runtime, installed for this user only.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no windows without a display";
    const std::string runtime =
        local_.Path("Microsoft\\EdgeWebView\\Application\\120.0.2210.61\\EBWebView\\x64");
    std::filesystem::create_directories(sys::ToPath(runtime));
    dll_ = runtime + "\\EmbeddedBrowserWebView.dll";
    std::filesystem::copy_file(ORVANE_WEBVIEW_DOUBLE, sys::ToPath(dll_));
    window_.emplace([this](const std::string& uri) { opened_.push_back(uri); });
  }
  void TearDown() override {
    // Gone with its owner: the window, its class and the COM apartment.
    window_.reset();
    if (HMODULE runtime = GetModuleHandleW(sys::Widen(dll_).c_str())) {
      auto live = function<LONG (*)()>("WebViewDoubleLive");
      EXPECT_EQ(live(), 0) << "references left:\n" << record();
      // Nothing of the stand-in may stay behind for the next test's copy.
      FreeLibrary(runtime);
    }
  }

  template <class F>
  F function(const char* name) {
    HMODULE runtime = GetModuleHandleW(sys::Widen(dll_).c_str());
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(runtime, name)));
  }

  // The stand-in's calls so far, one a line.
  std::string record() const { return sys::ReadFile(record_.Path("calls")).value_or(""); }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(record());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Runs this thread's messages until `done` or 30 s.
  template <class F>
  bool pumpUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(10);
    }
    return done();
  }

  static std::vector<HWND> windows() {
    std::vector<HWND> out;
    EnumWindows(
        [](HWND w, LPARAM l) {
          wchar_t name[64];
          if (GetClassNameW(w, name, 64) && std::wstring(name) == L"OrvaneHelperWindow")
            reinterpret_cast<std::vector<HWND>*>(l)->push_back(w);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
  }

  const std::string url = "http://127.0.0.1:47613/admin/enter?k=00ff";
  testing_support::TempDir local_, record_;
  testing_support::ScopedEnv x86_{"ProgramFiles(x86)", std::nullopt},
      programs_{"ProgramFiles", std::nullopt}, localEnv_{"LOCALAPPDATA", local_.Path()},
      recordEnv_{"ORVANE_WEBVIEW_RECORD", record_.Path("calls")};
  std::string dll_;
  std::vector<std::string> opened_;
  std::optional<desktop::SettingsWindow> window_;
};

TEST_F(Window, StartsTheViewInOrderAndGivesEverythingBack) {
  auto opened = window_->Open(url, "Orvane Connect", 360, 605);
  ASSERT_TRUE(opened) << opened.error().message();
  auto shown = windows();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(IsWindowVisible(shown[0]));
  wchar_t title[64];
  GetWindowTextW(shown[0], title, 64);
  EXPECT_STREQ(title, L"Orvane Connect");
  // Fixed size: no sizing border, no maximise box.
  const LONG style = GetWindowLongW(shown[0], GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  RECT client;
  GetClientRect(shown[0], &client);
  const UINT dpi = GetDpiForSystem();
  EXPECT_EQ(client.right, 360 * static_cast<LONG>(dpi) / 96);

  const std::vector<std::string> expected = {
      "create 1 0 " + local_.Path("OrvaneHelper\\webview"),
      "new environment",
      "environment.CreateCoreWebView2Controller",
      "new controller",
      "new webview",
      "controller.get_CoreWebView2",
      "webview.get_Settings",
      "new settings",
      "settings.put_IsStatusBarEnabled 0",
      "settings.put_AreDevToolsEnabled 0",
      "settings.put_AreDefaultContextMenusEnabled 0",
      "settings.put_IsZoomControlEnabled 0",
      "free settings",
      "webview.add_NewWindowRequested",
      "webview.add_WebMessageReceived",
      "controller.put_Bounds 0 0 " + std::to_string(client.right) + " " +
          std::to_string(client.bottom),
      "webview.Navigate " + url,
      "controller.MoveFocus 0",
  };
  EXPECT_EQ(calls(), expected);

  // Closed with the program: the view is closed and every object of the runtime freed.
  window_->Close();
  EXPECT_TRUE(windows().empty());
  const auto after = calls();
  ASSERT_GT(after.size(), expected.size());
  EXPECT_EQ(after[expected.size()], "controller.Close");
  for (const char* kind : {"free controller", "free webview", "free environment"})
    EXPECT_NE(std::find(after.begin(), after.end(), kind), after.end()) << kind;
}

TEST_F(Window, ASecondOpenShowsTheNewAddressInTheSameWindow) {
  ASSERT_TRUE(window_->Open(url, "Orvane Connect", 360, 605));
  const HWND first = windows().at(0);
  ShowWindow(first, SW_MINIMIZE);
  const std::string again = "http://127.0.0.1:47613/admin/enter?k=11ee";
  ASSERT_TRUE(window_->Open(again, "Orvane Connect", 360, 605));
  EXPECT_TRUE(pumpUntil([&] {
    auto c = calls();
    return std::find(c.begin(), c.end(), "webview.Navigate " + again) != c.end();
  })) << record();
  EXPECT_EQ(windows(), std::vector<HWND>{first});
  EXPECT_FALSE(IsIconic(first)) << "restored";

  // Closed by its user: the program goes on, and the next Open makes a new window.
  SendMessageW(first, WM_CLOSE, 0, 0);
  EXPECT_TRUE(windows().empty());
  ASSERT_TRUE(window_->Open(url, "Orvane Connect", 360, 605));
  EXPECT_EQ(windows().size(), 1u);
}

TEST_F(Window, NewWindowsAreSwallowedAndWebAddressesGoToTheBrowser) {
  ASSERT_TRUE(window_->Open(url, "Orvane Connect", 360, 605));
  auto newWindow = function<BOOL (*)(LPCWSTR)>("WebViewDoubleNewWindow");
  for (const wchar_t* uri :
       {L"https://orvane.example/download/OrvaneConnect.exe", L"mailto:help@orvane.example",
        L"javascript:alert(1)", L"http://127.0.0.1:8787/x", L"file:///C:/Windows/notepad.exe"})
    EXPECT_TRUE(newWindow(uri)) << "handled, whatever the address";
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://orvane.example/download/OrvaneConnect.exe",
                                               "http://127.0.0.1:8787/x"}));
  EXPECT_EQ(windows().size(), 1u);
}

TEST_F(Window, ThePagesThemeDressesTheFrame) {
  AppTheme theme;  // light
  ASSERT_TRUE(window_->Open(url, "Orvane Connect", 360, 605));
  auto message = function<void (*)(LPCWSTR, LPCWSTR)>("WebViewDoubleMessage");
  EXPECT_FALSE(window_->FrameIsDark());
  message(L"http://127.0.0.1:47613/", L"theme:dark");
  EXPECT_TRUE(window_->FrameIsDark());
  // Another origin's page cannot change it back.
  message(L"http://127.0.0.1:8787/", L"theme:light");
  EXPECT_TRUE(window_->FrameIsDark());
  message(L"http://127.0.0.1:47613/", L"theme:light");
  EXPECT_FALSE(window_->FrameIsDark());
  // Once the page chose, a change of Windows' theme does not override it.
  theme.dark(true);
  SendMessageW(windows().at(0), WM_SETTINGCHANGE, 0, 0);
  EXPECT_FALSE(window_->FrameIsDark());
}

TEST_F(Window, FailuresOfTheRuntimeLeaveNoWindow) {
  struct Case {
    const char *step, *error;
  } cases[] = {
      {"create", "WebView2: 0x80004005"},
      {"environment", "WebView2: 0x80004005"},
      {"controller", "WebView2 controller: 0x80070005"},
  };
  for (const Case& c : cases) {
    testing_support::ScopedEnv fail("ORVANE_WEBVIEW_FAIL", c.step);
    auto opened = window_->Open(url, "Orvane Connect", 360, 605);
    ASSERT_FALSE(opened) << c.step;
    EXPECT_EQ(opened.error().message(), c.error);
    EXPECT_TRUE(windows().empty()) << c.step;
  }
  // And a runtime that works after all opens.
  ASSERT_TRUE(window_->Open(url, "Orvane Connect", 360, 605));
}

TEST_F(Window, NoRuntimeNoWindow) {
  std::filesystem::remove_all(sys::ToPath(local_.Path("Microsoft")));
  auto opened = window_->Open(url, "Orvane Connect", 360, 605);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "WebView2 runtime not found");
  EXPECT_TRUE(windows().empty());
}

// A move tells the view where its window now is; a move to a monitor of another scale takes the
// size that Windows suggests for it.
TEST_F(Window, FollowsMovesAndTheMonitorsScale) {
  ASSERT_TRUE(window_->Open(url, "Orvane Connect", 360, 605));
  const HWND window = windows().at(0);
  ASSERT_TRUE(pumpUntil([&] {
    auto c = calls();
    return std::find(c.begin(), c.end(), "controller.MoveFocus 0") != c.end();
  })) << record();
  SetWindowPos(window, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  auto c = calls();
  EXPECT_NE(std::find(c.begin(), c.end(), "controller.NotifyParentWindowPositionChanged"), c.end())
      << record();

  RECT suggested{100, 50, 100 + 540, 50 + 600};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT now;
  GetWindowRect(window, &now);
  EXPECT_EQ(now.left, 100);
  EXPECT_EQ(now.top, 50);
  EXPECT_EQ(now.right - now.left, 540);
  EXPECT_EQ(now.bottom - now.top, 600);
}

#endif

}  // namespace
