#include "desktop/browser.h"
#include "sys/dir.h"
#include "sys/process.h"

namespace desktop {
namespace {

// `name` in the first folder of PATH that holds it. Empty elements (the working folder) are
// passed over: what the working folder holds is not a program to start on the user's behalf.
std::optional<std::string> onPath(const std::string& name) {
  const std::string path = sys::EnvVar("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + name;
    if (sys::Stat(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> browserCandidates() {
  std::vector<std::string> out;
  for (const char* name : {"chromium", "google-chrome", "microsoft-edge"})
    if (auto found = onPath(name)) out.push_back(*found);
  return out;
}

double displayScale() {
  return 1.0;
}

std::optional<std::string> cacheDir() {
  // A relative XDG_CACHE_HOME is invalid and passed over, as the settings folder's lookup does.
  if (std::string xdg = sys::EnvVar("XDG_CACHE_HOME"); xdg.starts_with('/')) return xdg;
  if (std::string home = sys::EnvVar("HOME"); !home.empty()) return home + "/.cache";
  return std::nullopt;
}

util::Result<BrowserCommand> defaultBrowser(const std::string& url) {
  auto program = onPath("xdg-open");
  if (!program)
    return std::unexpected(sys::SystemError(
        "start xdg-open", std::make_error_code(std::errc::no_such_file_or_directory)));
  return BrowserCommand{*program, {url}};
}

}  // namespace desktop
