// The program's own settings window: a small fixed-size window that hosts the system's embedded
// web view on the settings page. Natively there is none, and the browser shows the page instead.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"

namespace desktop {

// The settings window, owned by the thread that owns the program's windows: made, used and
// destroyed there. It holds that thread's COM apartment while it has entered it, and its window
// while one is shown; at most one window at a time.
class SettingsWindow {
 public:
  // `openInBrowser` is given the web addresses that the page asks to open in a new window;
  // absent: the default browser shows them.
  explicit SettingsWindow(std::function<void(const std::string&)> openInBrowser = {});
  // Closes the window, if any.
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Shows `url`, titled `title`, with a client area of `width` × `height` logical pixels. A
  // window that exists is told to show the address and comes to the front; a window being made
  // shows it once ready. Otherwise the window is made and Open waits, running the thread's
  // messages, until the page is being loaded or making it failed (then the error, and no window
  // is left), at most 30 s.
  util::Result<> Open(const std::string& url, const std::string& title, int width, int height);

  // Destroys the window, if any, releasing the web view, and leaves the COM apartment; a later
  // Open makes a new window.
  void Close();

  // Whether the window's frame was last drawn dark; false without a window.
  bool FrameIsDark() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The pieces the window is made of, on their own so the tests can reach them.

// Orders the web view runtime's version folder names: split at ".", each part a decimal number
// (one that does not read is 0), compared part by part; a list that is a prefix of the other is
// the lower. Negative, zero or positive as `a` is lower than, equal to or higher than `b`.
int compareVersions(std::string_view a, std::string_view b);

// The runtime library to load: the installed runtime of the highest version. `env` gives an
// environment variable's value (empty when unset); `exists` tells whether a file is there;
// `folders` lists the names of the folders in a folder (none when it cannot be read). The error
// "WebView2 runtime not found" when none is installed.
util::Result<std::string> runtimeDLL(
    const std::function<std::string(const std::string&)>& env,
    const std::function<std::vector<std::string>(const std::string&)>& folders,
    const std::function<bool(const std::string&)>& exists, std::string_view processor);

struct Rect {
  long left = 0, top = 0, right = 0, bottom = 0;
  long width() const { return right - left; }
  long height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// The client rectangle of `width` × `height` logical pixels at `dpi` dots per inch (below 96
// counts as 96): whole physical pixels, truncated.
Rect clientRect(int width, int height, unsigned dpi);

// Where a window of the `frame` size goes in the work area `work`: centred, never higher than the
// work area.
Rect placeWindow(const Rect& frame, const Rect& work);

// Whether the frame is dark: the page's theme ("dark" or "light") when it gave one, else the
// system's app theme.
bool darkFrame(std::string_view pageTheme, bool systemDark);

// The theme a message from the page sets: "dark" or "light" for exactly "theme:dark" or
// "theme:light" sent by a document of the origin of `address` (the address the window shows);
// nothing for any other message or sender.
std::optional<std::string> themeMessage(std::string_view message, std::string_view source,
                                        std::string_view address);

// Whether a page's request for a new window on `uri` goes to the default browser: only web
// addresses do. Every other request is swallowed.
bool opensInBrowser(std::string_view uri);

}  // namespace desktop
