#include <windows.h>

#include "desktop/autostart.h"
#include "desktop/registry_windows.h"
#include "sys/utf16.h"

namespace autostart {
namespace {

util::Result<registry::Key> openRunKey(const Place& place, REGSAM access) {
  return registry::Create(place.key, access);
}

}  // namespace

Place DefaultPlace() {
  return {"Software\\Microsoft\\Windows\\CurrentVersion\\Run", "OrvaneConnect"};
}

util::Result<std::string> commandLine(const std::string& exe,
                                      const std::vector<std::string>& args) {
  std::string line = "\"" + exe + "\"";
  for (const std::string& a : args)
    line += " " + (a.find_first_of(" \t") == std::string::npos ? a : "\"" + a + "\"");
  // Windows silently skips a Run value longer than this at sign-in: better a clear refusal now.
  constexpr size_t kRunMax = 260;
  if (const size_t units = sys::Widen(line).size(); units > kRunMax)
    return util::Fail("the command to start at sign-in is " + std::to_string(units) +
                      " characters long; Windows runs none longer than " + std::to_string(kRunMax) +
                      " (move the program to a shorter path)");
  return line;
}

util::Result<bool> Enabled(const Place& place) {
  auto key = openRunKey(place, KEY_READ);
  if (!key) return std::unexpected(key.error());
  // Only whether it is there: a value that another copy wrote, at another path, counts too.
  const LSTATUS rc = RegQueryValueExW(key->get(), sys::Widen(place.name).c_str(), nullptr, nullptr,
                                      nullptr, nullptr);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) return std::unexpected(registry::Failure("read " + place.name, rc));
  return true;
}

util::Result<> Enable(const std::string& exe, const std::vector<std::string>& args,
                      const Place& place) {
  auto key = openRunKey(place, KEY_SET_VALUE);
  if (!key) return std::unexpected(key.error());
  auto line = commandLine(exe, args);
  if (!line) return std::unexpected(line.error());
  return registry::SetString(key->get(), place.name, *line);
}

util::Result<> Disable(const Place& place) {
  auto key = openRunKey(place, KEY_SET_VALUE);
  if (!key) return std::unexpected(key.error());
  const LSTATUS rc = RegDeleteValueW(key->get(), sys::Widen(place.name).c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    return std::unexpected(registry::Failure("remove " + place.name, rc));
  return {};
}

}  // namespace autostart
