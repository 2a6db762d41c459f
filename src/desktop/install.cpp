/*
 * Puts the installer's questions and messages into boxes, and builds the data for registering the
 * program and for ending its running copies. Nothing here writes the registry or starts a process:
 * boxes go through the `show` passed in, and the lists are returned for the caller to use.
 */
#include "desktop/install.h"

#include "sys/message_box.h"

namespace desktop {

Answer Choose(const ShowBox& show, const std::string& text) {
  switch (show(kProductName, text, sys::box::kYesNoCancel | sys::box::kQuestion)) {
    case sys::box::kAnsweredYes:
      return Answer::yes;
    case sys::box::kAnsweredNo:
      return Answer::no;
    default:
      // Cancel, a closed box, or a box that could not be shown.
      return Answer::cancel;
  }
}

// Anything but Yes is false, so the caller cannot tell a No from a box that was closed or never
// appeared.
bool Ask(const ShowBox& show, const std::string& text) {
  return show(kProductName, text, sys::box::kYesNo | sys::box::kQuestion) == sys::box::kAnsweredYes;
}

void Warn(const ShowBox& show, const std::string& text) {
  show(kProductName, text, sys::box::kOK | sys::box::kError);
}

void Tell(const ShowBox& show, const std::string& text) {
  show(kProductName, text, sys::box::kOK | sys::box::kInformation);
}

std::vector<RemovalValue> removalValues(const InstallPlaces& places, const std::string& version,
                                        std::uint64_t programSize) {
  const std::string exe = InstalledExe(places);
  // The field that `isNumber` rules out is still set, to 0 here and to empty text in `number`, so
  // comparing two values with == is well defined.
  const auto text = [](std::string name, std::string value) {
    return RemovalValue{std::move(name), std::move(value), 0, false};
  };
  const auto number = [](std::string name, std::uint32_t value) {
    return RemovalValue{std::move(name), "", value, true};
  };
  // UninstallString is a command line, so its path is quoted against spaces; DisplayIcon and
  // InstallLocation are bare paths. The size drops its remainder: 5,000,000 bytes become 4882.
  return {text("DisplayName", kProductName), text("DisplayVersion", version),
          text("Publisher", "Orvane"), text("DisplayIcon", exe),
          text("InstallLocation", places.dir),
          text("UninstallString", "\"" + exe + "\" -uninstall"), number("NoModify", 1),
          number("NoRepair", 1),
          // In KiB, as the installed-apps list reads it.
          number("EstimatedSize", static_cast<std::uint32_t>(programSize / 1024))};
}

std::vector<std::string> taskkillArgs(std::uint32_t pid, const std::string& user) {
  // taskkill ends only processes that pass every filter. Each filter is one argument with spaces
  // inside, such as "PID ne 42".
  std::vector<std::string> args = {"/F", "/IM", kExeName, "/FI", "PID ne " + std::to_string(pid)};
  // Another user's copy is theirs to end; without the name, the system's refusal keeps them.
  if (!user.empty()) args.insert(args.end(), {"/FI", "USERNAME eq " + user});
  return args;
}

}  // namespace desktop
