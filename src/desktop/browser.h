// Showing the settings page: in the program's own settings window when it can be shown, else in
// an app-mode window of an installed Edge or Chrome (natively: chromium and its kin on PATH), else
// in the user's default browser. Nothing here waits for a browser it started.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/error.h"

namespace desktop {

class SettingsWindow;

// The settings window `window` (title "Orvane Connect", 360 × 605 logical pixels) on `url`; when
// it cannot be shown, OpenAppOutside. Returns what the way taken returned; why the window could
// not be shown is logged, never shown to the user. On the thread that owns the window.
util::Result<> OpenApp(SettingsWindow& window, const std::string& url);

// An app-mode window of the first installed browser of the candidates on `url` (installed: its
// file's status can be read); the next one is not tried when starting it fails. With none
// installed, OpenInDefaultBrowser.
util::Result<> OpenAppOutside(const std::string& url);

// Hands `url` to the user's default browser.
util::Result<> OpenInDefaultBrowser(const std::string& url);

// Each of the three fails only when a program could not be started.

// The pieces behind them, each on its own so the tests can reach it.

// The app-mode browsers to try, first to last: paths whose files may or may not exist.
std::vector<std::string> browserCandidates();
// The Windows candidates: Edge, then Chrome, each installed for the machine (64-bit and 32-bit
// program folders) or for the user; `env` gives an environment variable's value, empty when
// unset.
std::vector<std::string> windowsBrowsers(const std::function<std::string(const std::string&)>& env);

// The display's scale factor for a resolution in dots per inch (0: unknown); never below 1.
double scaleForDpi(unsigned dpi);
// The scale factor of the system's display.
double displayScale();

struct BrowserSize {
  int width, height;
  bool operator==(const BrowserSize&) const = default;
};
// The browser window's size in physical pixels: 400 × 760 logical ones, scaled.
BrowserSize browserWindowSize(double scale);

// The arguments of an app-mode browser on `url`; the browser keeps its profile in a folder of the
// user's cache folder `cacheDir`, or in its usual profile when there is none.
std::vector<std::string> appArgs(const std::string& url, double scale,
                                 const std::optional<std::string>& cacheDir);
// The user's cache folder, when it can be told.
std::optional<std::string> cacheDir();

// What OpenInDefaultBrowser starts.
struct BrowserCommand {
  std::string program;
  std::vector<std::string> args;
};
util::Result<BrowserCommand> defaultBrowser(const std::string& url);

}  // namespace desktop
