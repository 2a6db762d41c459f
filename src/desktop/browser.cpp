/*
 * Opens a page through a chain of fallbacks: the program's own window, then an installed app-mode
 * browser, then the default browser. The browser candidates, display scale, cache folder and
 * default-browser command come from functions defined per platform; the helpers here turn them
 * into paths, sizes and arguments. Starting a program is the last step, and its result goes
 * straight back to the caller.
 */
#include "desktop/browser.h"

#include "desktop/appwindow.h"
#include "sys/dir.h"
#include "sys/fs.h"
#include "sys/log.h"
#include "sys/process.h"

namespace desktop {

util::Result<> OpenApp(SettingsWindow& window, const std::string& url) {
  auto shown = window.Open(url, "Orvane Connect", 360, 605);
  if (shown) return shown;
  sys::Log("settings window: " + shown.error().message() + "; showing the page in a browser");
  return OpenAppOutside(url);
}

util::Result<> OpenAppOutside(const std::string& url) {
  for (const auto& candidate : browserCandidates()) {
    if (!sys::Stat(candidate)) continue;
    return sys::StartProcess(candidate, appArgs(url, displayScale(), cacheDir()));
  }
  return OpenInDefaultBrowser(url);
}

util::Result<> OpenInDefaultBrowser(const std::string& url) {
  auto command = defaultBrowser(url);
  if (!command) return std::unexpected(command.error());
  return sys::StartProcess(command->program, command->args);
}

std::vector<std::string> windowsBrowsers(
    const std::function<std::string(const std::string&)>& env) {
  // The order is the preference, since OpenAppOutside starts the first path that exists: an Edge
  // installed for the user alone still comes before a machine-wide Chrome.
  static const struct {
    const char* variable;
    const char* path;
  } kPlaces[] = {
      {"ProgramFiles(x86)", "Microsoft\\Edge\\Application\\msedge.exe"},
      {"ProgramFiles", "Microsoft\\Edge\\Application\\msedge.exe"},
      {"LOCALAPPDATA", "Microsoft\\Edge\\Application\\msedge.exe"},
      {"ProgramFiles", "Google\\Chrome\\Application\\chrome.exe"},
      {"ProgramFiles(x86)", "Google\\Chrome\\Application\\chrome.exe"},
      {"LOCALAPPDATA", "Google\\Chrome\\Application\\chrome.exe"},
  };
  std::vector<std::string> out;
  for (const auto& place : kPlaces) {
    std::string folder = env(place.variable);
    // Without its folder the path would begin at the root of the current drive, so the row is
    // dropped. The result can therefore be shorter than the table, or empty.
    if (folder.empty()) continue;
    if (!folder.ends_with('\\')) folder += '\\';
    out.push_back(folder + place.path);
  }
  return out;
}

double scaleForDpi(unsigned dpi) {
  // 144 dots per inch give 1.5, while 0 and 72 both give 1.0. The divisor is 96.0 because
  // whole-number division would turn 144 into 1.
  return dpi < 96 ? 1.0 : dpi / 96.0;
}

BrowserSize browserWindowSize(double scale) {
  // The casts cut fractions off: 100 dots per inch, a scale of about 1.04, give 416 × 791, and a
  // scale of 1.5 gives 600 × 1140.
  return {static_cast<int>(400 * scale), static_cast<int>(760 * scale)};
}

std::vector<std::string> appArgs(const std::string& url, double scale,
                                 const std::optional<std::string>& cacheDir) {
  const BrowserSize size = browserWindowSize(scale);
  std::vector<std::string> args{
      "--app=" + url,
      "--window-size=" + std::to_string(size.width) + "," + std::to_string(size.height),
      "--no-first-run",
      "--no-default-browser-check",
  };
  // A profile of its own: the window opens as a window of its own even while the user's browser
  // runs, and the user's profile is left alone.
  if (cacheDir)
    args.push_back("--user-data-dir=" +
                   sys::FromPath(sys::ToPath(*cacheDir) / "OrvaneHelper" / "window"));
  return args;
}

}  // namespace desktop
