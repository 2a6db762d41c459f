// The notification-area icon as the shell and the user see it. It needs a display: the shell
// refuses icons without one.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "desktop/tray.h"
#include "desktop/tray_windows.h"
#include "desktop/ui_thread.h"

namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

// Whether the shell holds an icon for the window: only then may it be changed.
bool shown(HWND window) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = window;
  d.uID = desktop::detail::kIconID;
  return Shell_NotifyIconW(NIM_MODIFY, &d) != 0;
}

// The icon on a UI thread of its own, as the program runs it.
class Shown {
 public:
  explicit Shown(desktop::TrayMenu menu) {
    std::promise<void> made;
    thread_ = std::thread([&] {
      auto ui = desktop::UIThread::Create();
      ui_ = &*ui;
      auto icon = desktop::TrayIcon::Run(stop_, std::move(menu));
      EXPECT_TRUE(icon) << icon.error().message();
      if (icon) icon_ = icon->get();
      made.set_value();
      ui->Run();
      if (icon) icon->reset();
    });
    made.get_future().wait();
    stop_.OnStop([this] { ui_->Quit(); });
    window_ = FindWindowW(desktop::detail::kClassName, nullptr);
  }
  ~Shown() {
    stop_.Stop();
    thread_.join();
  }
  HWND window() const { return window_; }
  sys::StopContext& stop() { return stop_; }
  // On the icon's own thread, as the program does.
  void setTooltip(const std::string& tip) {
    std::promise<void> done;
    ui_->Post([&] {
      icon_->SetTooltip(tip);
      done.set_value();
    });
    done.get_future().wait();
  }

  // Right-clicks the icon and returns the open menu's window once it shows.
  HWND openMenu() {
    PostMessageW(window_, desktop::detail::kCallback, desktop::detail::kIconID, WM_RBUTTONUP);
    HWND menu = nullptr;
    eventually([&] { return (menu = FindWindowW(L"#32768", nullptr)) && IsWindowVisible(menu); });
    return menu;
  }

 private:
  sys::StopContext stop_;
  desktop::UIThread* ui_ = nullptr;
  desktop::TrayIcon* icon_ = nullptr;
  std::thread thread_;
  HWND window_ = nullptr;
};

std::wstring itemText(HMENU menu, UINT position) {
  wchar_t buf[128] = {};
  GetMenuStringW(menu, position, buf, 128, MF_BYPOSITION);
  return buf;
}

void press(HWND menu, UINT key) {
  PostMessageW(menu, WM_KEYDOWN, key, 0);
  PostMessageW(menu, WM_KEYUP, key, 0);
}

}  // namespace

TEST(Tray, TooltipKeepsAtMost127UnitsAndNeverHalfAPair) {
  const std::string emoji = "\xF0\x9F\x93\x81";  // one character, two UTF-16 units
  struct Case {
    std::string in;
    size_t units;
  } cases[] = {
      {"Orvane Connect", 14},
      {std::string(127, 'a'), 127},
      {std::string(300, 'a'), 127},
      {std::string(126, 'a') + emoji, 126},
      {std::string(125, 'a') + emoji, 127},
      {"\xC3\xA9" + std::string(200, 'b'), 127},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop::detail::TipText(c.in).size(), c.units) << c.in;
}

TEST(Tray, OpensQuitsAndFollowsTheLanguage) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "the shell takes no icon without a display";
  std::mutex mu;
  desktop::TrayEntries labels{"Open settings", "Pause sharing", "Quit Orvane Connect"};
  bool rightToLeft = false;
  std::atomic<int> opened = 0, quitted = 0, paused = 0, resumed = 0;
  Shown icon({.Tooltip = std::string(200, 't'),
              .Open = [&] { ++opened; },
              .Pause = [&](bool pause) { ++(pause ? paused : resumed); },
              .Quit = [&] { ++quitted; },
              .Labels =
                  [&] {
                    std::lock_guard lock(mu);
                    return labels;
                  },
              .RightToLeft =
                  [&] {
                    std::lock_guard lock(mu);
                    return rightToLeft;
                  },
              .EndSession = {}});
  ASSERT_NE(icon.window(), nullptr);
  EXPECT_TRUE(eventually([&] { return shown(icon.window()); })) << "the icon is added";

  // A single click does nothing; a double click opens.
  PostMessageW(icon.window(), desktop::detail::kCallback, 1, WM_LBUTTONUP);
  PostMessageW(icon.window(), desktop::detail::kCallback, 1, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(eventually([&] { return opened == 1; }));

  // The menu reads its labels and direction afresh each time it opens.
  struct Round {
    desktop::TrayEntries labels;
    std::wstring open, pause;
    bool rightToLeft;
  };
  for (const Round& round :
       {Round{{"Open settings", "Pause sharing", "Quit Orvane Connect"},
              L"Open settings",
              L"Pause sharing",
              false},
        Round{{"Einstellungen öffnen", "Freigabe fortsetzen", "Orvane Connect beenden", true},
              L"Einstellungen \u00f6ffnen",
              L"Freigabe fortsetzen",
              false},
        Round{{"\u0628\u0627\u0632", "\u062A\u0648\u0642\u0641", "\u062E\u0631\u0648\u062C"},
              L"\u0628\u0627\u0632",
              L"\u062A\u0648\u0642\u0641",
              true},
        Round{{"Open settings", "Pause sharing", "Quit Orvane Connect"},
              L"Open settings",
              L"Pause sharing",
              false}}) {
    {
      std::lock_guard lock(mu);
      labels = round.labels;
      rightToLeft = round.rightToLeft;
    }
    HWND menu = icon.openMenu();
    ASSERT_NE(menu, nullptr);
    HMENU items = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(GetMenuItemCount(items), 4);
    EXPECT_EQ(itemText(items, 0), round.open);
    EXPECT_EQ(itemText(items, 1), round.pause);
    EXPECT_EQ((GetWindowLongW(menu, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0, round.rightToLeft);
    EXPECT_EQ(GetMenuItemID(items, 0), desktop::detail::kOpenCommand);
    EXPECT_EQ(GetMenuItemID(items, 1), desktop::detail::kPauseCommand);
    EXPECT_EQ(GetMenuItemID(items, 3), desktop::detail::kQuitCommand);
    // Dismissed: nothing happens.
    press(menu, VK_ESCAPE);
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(menu); }));
  }
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(quitted, 0);

  // The pause entry does what its label said as the menu opened: pause, then resume.
  for (const bool wasPaused : {false, true}) {
    {
      std::lock_guard lock(mu);
      labels = {"Open settings", wasPaused ? "Resume sharing" : "Pause sharing",
                "Quit Orvane Connect", wasPaused};
    }
    HWND menu = icon.openMenu();
    ASSERT_NE(menu, nullptr);
    press(menu, VK_DOWN);
    press(menu, VK_DOWN);
    press(menu, VK_RETURN);
    EXPECT_TRUE(eventually([&] { return paused + resumed == (wasPaused ? 2 : 1); }));
  }
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(opened, 1);
  // The tooltip changes while the icon is shown, and stays cut to what the shell holds.
  icon.setTooltip(std::string(300, 'p'));
  EXPECT_TRUE(shown(icon.window()));

  // Explorer restarted: the shell forgot the icon, and announces the new taskbar.
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = icon.window();
  d.uID = desktop::detail::kIconID;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
  ASSERT_FALSE(shown(icon.window()));
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                      SMTO_ABORTIFHUNG, 2000, nullptr);
  EXPECT_TRUE(eventually([&] { return shown(icon.window()); })) << "added again";

  // Quit from the menu: the icon goes at once, and the program is told to stop.
  HWND menu = icon.openMenu();
  ASSERT_NE(menu, nullptr);
  press(menu, VK_UP);
  press(menu, VK_RETURN);
  EXPECT_TRUE(eventually([&] { return quitted == 1; }));
  EXPECT_TRUE(eventually([&] { return !IsWindow(icon.window()); }));
  EXPECT_TRUE(eventually([&] { return !shown(icon.window()); }));
}

TEST(Tray, TheStopRemovesTheIcon) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "the shell takes no icon without a display";
  desktop::TrayMenu menu;
  menu.Tooltip = "Orvane Connect";
  Shown icon(std::move(menu));
  ASSERT_TRUE(eventually([&] { return shown(icon.window()); }));
  const HWND window = icon.window();
  icon.stop().Stop();
  EXPECT_TRUE(eventually([&] { return !IsWindow(window); }));
  EXPECT_TRUE(eventually([&] { return !shown(window); }));
}

// Sign-out: Windows ends the process soon after the icon's window has answered, so the orderly
// stop has run to its end by then.
TEST(Tray, SignOutRunsTheOrderlyStopFirst) {
  std::atomic<bool> stopped = false;
  desktop::TrayMenu menu;
  menu.Tooltip = "Orvane Connect";
  menu.EndSession = [&] {
    std::this_thread::sleep_for(300ms);  // requests finishing
    stopped = true;
  };
  Shown icon(std::move(menu));
  ASSERT_NE(icon.window(), nullptr);
  EXPECT_EQ(SendMessageW(icon.window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_FALSE(stopped) << "asking is not ending";
  SendMessageW(icon.window(), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  EXPECT_FALSE(stopped) << "a cancelled end of session stops nothing";
  SendMessageW(icon.window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_TRUE(stopped);
}

// An add that the shell reported as failed while showing the icon all the same (at sign-in)
// leaves no ghost: the icon is added once and removed at the end.
TEST(Tray, AnIconTheShellAlreadyHoldsLeavesNoGhost) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "the shell takes no icon without a display";
  desktop::TrayMenu menu;
  menu.Tooltip = "Orvane Connect";
  Shown icon(std::move(menu));
  ASSERT_TRUE(eventually([&] { return shown(icon.window()); }));
  // The announcement of a new taskbar while the shell still holds the icon: its add fails.
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                      SMTO_ABORTIFHUNG, 2000, nullptr);
  EXPECT_TRUE(eventually([&] { return shown(icon.window()); }));
  const HWND window = icon.window();
  icon.stop().Stop();
  EXPECT_TRUE(eventually([&] { return !IsWindow(window); }));
  EXPECT_TRUE(eventually([&] { return !shown(window); })) << "a ghost icon stayed";
}
