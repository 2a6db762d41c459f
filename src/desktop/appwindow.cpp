/*
 * Holds the settings window's decisions as free functions on plain values, with no window calls of
 * their own. runtimeDLL reaches the machine only through the callbacks it is given and ranks what
 * it finds with compareVersions. The others work out size and place, choose the frame's theme, and
 * judge a page's requests by their addresses.
 */
#include "desktop/appwindow.h"

#include <algorithm>
#include <charconv>

namespace desktop {
namespace {

std::vector<unsigned long long> versionParts(std::string_view name) {
  std::vector<unsigned long long> parts;
  for (;;) {
    const size_t dot = name.find('.');
    const std::string_view part = name.substr(0, dot);
    unsigned long long n = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // A part counts only if it reads as a number to its end, so "12b", an empty part or an
    // overflowing number becomes 0: "120.x.7" gives 120, 0, 7.
    parts.push_back(ec == std::errc() && end == part.data() + part.size() ? n : 0);
    if (dot == std::string_view::npos) return parts;
    name.remove_prefix(dot + 1);
  }
}

// The scheme, host and port of an address: what comes before its path.
std::string_view origin(std::string_view address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  // The search starts past "://", whose own slashes would otherwise end the origin too early.
  return address.substr(0, address.find_first_of("/?#", scheme + 3));
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  const auto pa = versionParts(a), pb = versionParts(b);
  // Parts compare as numbers, not text, so "1.10" ranks above "1.9"; "1.2" ranks below "1.2.0".
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

util::Result<std::string> runtimeDLL(
    const std::function<std::string(const std::string&)>& env,
    const std::function<std::vector<std::string>(const std::string&)>& folders,
    const std::function<bool(const std::string&)>& exists, std::string_view processor) {
  std::optional<std::string> best;
  std::string bestVersion;
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    const std::string base = env(variable);
    if (base.empty()) continue;
    const std::string versions = base + "\\Microsoft\\EdgeWebView\\Application";
    for (const std::string& version : folders(versions)) {
      std::string dll = versions + "\\" + version + "\\EBWebView\\" + std::string(processor) +
                        "\\EmbeddedBrowserWebView.dll";
      if (!exists(dll)) continue;
      // Only a strictly higher version replaces the best, so on a tie the one found first stays.
      if (!best || compareVersions(version, bestVersion) > 0) {
        best = std::move(dll);
        bestVersion = version;
      }
    }
  }
  if (!best) return util::Fail("WebView2 runtime not found");
  return *best;
}

Rect clientRect(int width, int height, unsigned dpi) {
  const long d = std::max(dpi, 96u);
  // Multiplying before dividing keeps the fraction until the end: 101 at 120 dpi is 12120 / 96,
  // cut to 126.
  return {0, 0, width * d / 96, height * d / 96};
}

Rect placeWindow(const Rect& frame, const Rect& work) {
  const long width = frame.width();
  // A frame taller than the work area is cut to its height, which puts its top at work.top.
  const long height = std::min(frame.height(), work.height());
  const long left = work.left + (work.width() - width) / 2;
  const long top = work.top + (work.height() - height) / 2;
  return {left, top, left + width, top + height};
}

bool darkFrame(std::string_view pageTheme, bool systemDark) {
  if (pageTheme == "dark") return true;
  if (pageTheme == "light") return false;
  return systemDark;
}

std::optional<std::string> themeMessage(std::string_view message, std::string_view source,
                                        std::string_view address) {
  // Only the settings page itself speaks for the frame: a page of another origin that the
  // window was led to cannot dress it.
  const std::string_view own = origin(address);
  // Without the empty check, two addresses lacking "://" would both have an empty origin and
  // match.
  if (own.empty() || origin(source) != own) return std::nullopt;
  if (message == "theme:dark") return "dark";
  if (message == "theme:light") return "light";
  return std::nullopt;
}

bool opensInBrowser(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://");
}

}  // namespace desktop
