/*
 * Keeps the sign-in entry as a single registry value: enabling writes it, disabling deletes it,
 * and the query only looks for it. Each of the three opens the key afresh through openRunKey with
 * just the access it needs, and hands a failed open back as its own error. The command text comes
 * from autostartCommandLine, which can refuse, so enabling writes nothing until that has
 * succeeded.
 */
#include <windows.h>

#include "desktop/autostart.h"
#include "desktop/registry_windows.h"
#include "sys/utf16.h"

namespace desktop {
namespace {

util::Result<RegistryKey> openRunKey(const AutostartPlace& place, REGSAM access) {
  return CreateRegistryKey(place.key, access);
}

}  // namespace

AutostartPlace DefaultAutostartPlace() {
  return {"Software\\Microsoft\\Windows\\CurrentVersion\\Run", "OrvaneConnect"};
}

util::Result<std::string> autostartCommandLine(const std::string& exe,
                                               const std::vector<std::string>& args) {
  // With C:\Apps\a.exe and the arguments -x and b c, the line becomes "C:\Apps\a.exe" -x "b c".
  std::string line = "\"" + exe + "\"";
  for (const std::string& a : args)
    line += " " + (a.find_first_of(" \t") == std::string::npos ? a : "\"" + a + "\"");
  // Windows silently skips a Run value longer than this at sign-in: better a clear refusal now.
  constexpr size_t kRunMax = 260;
  // Counted in UTF-16 units, not in the UTF-8 bytes of `line`: an "é" is two bytes but one unit.
  // The quotes and arguments count too; 260 units pass, 261 are refused.
  if (const size_t units = sys::Widen(line).size(); units > kRunMax)
    return util::Fail("the command to start at sign-in is " + std::to_string(units) +
                      " characters long; Windows runs none longer than " + std::to_string(kRunMax) +
                      " (move the program to a shorter path)");
  return line;
}

util::Result<bool> AutostartEnabled(const AutostartPlace& place) {
  auto key = openRunKey(place, KEY_READ);
  if (!key) return std::unexpected(key.error());
  // Only whether it is there: a value that another copy wrote, at another path, counts too.
  const LSTATUS rc = RegQueryValueExW(key->get(), sys::Widen(place.name).c_str(), nullptr, nullptr,
                                      nullptr, nullptr);
  // openRunKey has already created a missing key, so this code means that the value is absent: an
  // answer, not an error.
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) return std::unexpected(RegistryError("read " + place.name, rc));
  return true;
}

util::Result<> EnableAutostart(const std::string& exe, const std::vector<std::string>& args,
                               const AutostartPlace& place) {
  auto key = openRunKey(place, KEY_SET_VALUE);
  if (!key) return std::unexpected(key.error());
  auto line = autostartCommandLine(exe, args);
  // Returning before the write leaves an earlier entry as it was.
  if (!line) return std::unexpected(line.error());
  return SetRegistryString(key->get(), place.name, *line);
}

util::Result<> DisableAutostart(const AutostartPlace& place) {
  auto key = openRunKey(place, KEY_SET_VALUE);
  if (!key) return std::unexpected(key.error());
  const LSTATUS rc = RegDeleteValueW(key->get(), sys::Widen(place.name).c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    return std::unexpected(RegistryError("remove " + place.name, rc));
  return {};
}

}  // namespace desktop
