#include <cerrno>
#include <filesystem>
#include <system_error>

#include "desktop/autostart.h"
#include "sys/fs.h"
#include "sys/process.h"

namespace desktop {
namespace {

// Characters that make a desktop entry's Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// One argument of an Exec value: quoted when needed (the program always), with the characters
// that quotes do not protect escaped by a backslash, and "%" doubled so that it is no field code.
std::string execArg(const std::string& arg, bool forceQuotes) {
  std::string out;
  const bool quote =
      forceQuotes || arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
  if (quote) out.push_back('"');
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  if (quote) out.push_back('"');
  return out;
}

std::string entryPath(const AutostartPlace& place) {
  return sys::FromPath(sys::ToPath(place.key) / sys::ToPath(place.name));
}

}  // namespace

AutostartPlace DefaultAutostartPlace() {
  std::string config = sys::EnvVar("XDG_CONFIG_HOME");
  // A relative configuration folder means nothing to a program started at sign-in: it is ignored.
  if (config.empty() || config[0] != '/') config = sys::EnvVar("HOME") + "/.config";
  return {config + "/autostart", "orvane-connect.desktop"};
}

util::Result<std::string> autostartCommandLine(const std::string& exe,
                                               const std::vector<std::string>& args) {
  std::string line = execArg(exe, true);
  for (const std::string& a : args) line += " " + execArg(a, false);
  if (line.find_first_of("\n\r") != std::string::npos)
    return util::Fail("a line break cannot be part of a start-up entry");
  // The value is a string of the entry file, whose own escape doubles each backslash.
  std::string value;
  for (char c : line) {
    if (c == '\\') value.push_back('\\');
    value.push_back(c);
  }
  return value;
}

util::Result<bool> AutostartEnabled(const AutostartPlace& place) {
  std::error_code ec;
  const bool there = std::filesystem::exists(sys::ToPath(entryPath(place)), ec);
  if (ec) return std::unexpected(sys::SystemError("read " + entryPath(place), ec));
  return there;
}

util::Result<> EnableAutostart(const std::string& exe, const std::vector<std::string>& args,
                               const AutostartPlace& place) {
  auto exec = autostartCommandLine(exe, args);
  if (!exec) return std::unexpected(exec.error());
  if (auto made = sys::MakeDirs(place.key); !made) return made;
  return sys::WriteFileAtomic(entryPath(place),
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Orvane Connect\n"
                              "Comment=Share this PC's folders with Orvane\n"
                              "Exec=" +
                                  *exec +
                                  "\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n");
}

util::Result<> DisableAutostart(const AutostartPlace& place) {
  std::error_code ec;
  std::filesystem::remove(sys::ToPath(entryPath(place)), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(sys::SystemError("remove " + entryPath(place), ec));
  return {};
}

}  // namespace desktop
