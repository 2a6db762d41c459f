// The per-user installation on Windows: the program copied into the user's programs folder, a
// Start-menu and a desktop shortcut, an entry among the installed apps; and its removal. Nothing
// needs administrator rights. The settings live elsewhere and are never touched here. Natively
// there is no installation: InstallSupported() is false and Install and Uninstall refuse.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/process.h"
#include "util/error.h"

namespace desktop {

// The program's name as people see it: the install folder's, the shortcuts' and the boxes'.
constexpr const char* kProductName = "Orvane Connect";
constexpr const char* kExeName = "OrvaneConnect.exe";

bool InstallSupported();

// Where an installation goes. The defaults are the user's own folders; tests give their own.
struct InstallPlaces {
  std::string dir;         // the install folder
  std::string startMenu;   // the Start-menu shortcut; empty: none
  std::string desktop;     // the desktop shortcut; empty: none
  std::string removalKey;  // the installed-apps entry, a key under HKEY_CURRENT_USER
};
// %LOCALAPPDATA%\Programs\Orvane Connect; the shortcuts "Orvane Connect.lnk" in the user's
// Start-menu programs and on the user's desktop, wherever the shell keeps them, each only when the
// shell names the folder; Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneConnect.
InstallPlaces DefaultInstallPlaces();

std::string InstallDir();
// The installed program: the install folder joined with OrvaneConnect.exe.
std::string InstalledExe(const InstallPlaces& places = DefaultInstallPlaces());

// Whether `path` is the installed program, compared as absolute, clean paths without regard to
// letter case; false when either cannot be made absolute.
bool IsInstalledCopy(const std::string& path, const InstallPlaces& places = DefaultInstallPlaces());

// The version the installed-apps entry names; empty when nothing is installed or it does not say.
std::string InstalledVersion(const InstallPlaces& places = DefaultInstallPlaces());

// The programs an installation runs besides itself. The real ones are the defaults; tests
// record instead.
struct InstallProcesses {
  // Asks a running copy of this installation to quit in order, before anything is forced.
  std::function<void()> quitRunning = [] {};
  // Runs a program hidden, with an argument list, and waits for it; its outcome does not matter.
  std::function<void(const std::string& program, const std::vector<std::string>& args)> runHidden;
  // Starts a program hidden with `commandLine` exactly as given, in the system's folder, without
  // waiting.
  std::function<util::Result<>(const std::string& program, const std::string& commandLine)>
      startHidden;
  // The process whose end the install folder's removal waits for: this one, which may well run
  // from inside that folder.
  long removedAfter = sys::CurrentProcess();
};
InstallProcesses DefaultInstallProcesses();

// Stops the installed copy, copies `running` over the installed program, makes the shortcuts and
// registers the installed-apps entry for `version`. The first failure is returned and the rest
// skipped; what was done before it stays. A shortcut that cannot be made is logged and skipped.
util::Result<> Install(const std::string& running, const std::string& version,
                       const InstallProcesses& processes = DefaultInstallProcesses(),
                       const InstallPlaces& places = DefaultInstallPlaces());
// The install folder's removal: a hidden program that waits for this process to end, then removes
// the folder.
struct Removal {
  std::string program, commandLine;
};
// Stops the installed copy and removes the shortcuts and the entry. What is left is the folder,
// with perhaps this very program in it: its removal, to be started as this program is about to
// exit. An error only when the folder is not plainly the install folder.
util::Result<Removal> Uninstall(const InstallProcesses& processes = DefaultInstallProcesses(),
                                const InstallPlaces& places = DefaultInstallPlaces());

// The message boxes, with the program's name as their caption. `show` is how a box is shown
// and answered (sys::ShowMessageBox unless a test answers).
using ShowBox = std::function<int(std::string_view caption, std::string_view text, unsigned type)>;
enum class Answer { yes, no, cancel };
Answer Choose(const ShowBox& show, const std::string& text);  // Yes, No, Cancel
bool Ask(const ShowBox& show, const std::string& text);       // Yes, No: true for Yes
void Warn(const ShowBox& show, const std::string& text);      // an error
void Tell(const ShowBox& show, const std::string& text);      // information

// The pieces, on their own for the tests.

// One value of the installed-apps entry.
struct RemovalValue {
  std::string name;
  std::string text;      // a string value when `isNumber` is false
  std::uint32_t number;  // else a number
  bool isNumber;
  bool operator==(const RemovalValue&) const = default;
};
// The entry's values in the order they are written.
std::vector<RemovalValue> removalValues(const InstallPlaces& places, const std::string& version,
                                        std::uint64_t programSize);

// taskkill's arguments that end every other process of the program of `user`, never `pid`.
std::vector<std::string> taskkillArgs(std::uint32_t pid, const std::string& user);

// The command line that removes `dir` once the process `pid` has ended, or an error when `dir` is
// not clearly the install folder (empty, relative, or not named "Orvane Connect"): a removal of
// the wrong tree cannot be undone.
util::Result<std::string> removalCommand(const std::string& dir, long pid);

}  // namespace desktop
