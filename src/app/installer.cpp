#include "app/installer.h"

#include "i18n/i18n.h"
#include "server/running.h"
#include "server/update.h"
#include "sys/log.h"
#include "sys/message_box.h"
#include "sys/process.h"

namespace app {

bool isRelease(std::string_view version) {
  return version != "dev" && version.find("-dev") == std::string_view::npos;
}

Installer DefaultInstaller(config::Store& store) {
  Installer in{.places = install::DefaultPlaces(),
               .run = autostart::DefaultPlace(),
               .processes = install::DefaultProcesses(),
               .show = sys::ShowMessageBox,
               .start = [](const std::string& exe) { return sys::StartProcess(exe, {}); }};
  in.processes.quitRunning = [&store] {
    if (const auto running = server::Running(store)) server::QuitRunning(store, running->port);
  };
  return in;
}

bool offerInstall(std::string_view version, const Options& o, const util::Result<std::string>& exe,
                  const install::Places& places) {
  // An older download started by mistake would put an older program over the installed one.
  return install::Supported() && isRelease(version) && !o.any && exe &&
         !install::IsInstalledCopy(*exe, places) &&
         !server::newerVersion(install::InstalledVersion(places), version);
}

namespace {

// The boxes read in the direction of the language they speak.
install::ShowBox inDirection(const install::ShowBox& show, std::string_view lang) {
  if (!i18n::RightToLeft(lang)) return show;
  return [show](std::string_view caption, std::string_view text, unsigned type) {
    return show(caption, text, type | sys::box::kRightToLeft);
  };
}

}  // namespace

bool installOrOpen(const std::string& exe, const std::string& lang, const std::string& version,
                   const Installer& in) {
  const install::ShowBox show = inDirection(in.show, lang);
  switch (install::Choose(show, i18n::T(lang, "install.ask", {"name", install::kName}))) {
    case install::Answer::cancel:
      return false;
    case install::Answer::no:
      return true;
    case install::Answer::yes:
      break;
  }
  if (auto done = install::Install(exe, version, in.processes, in.places); !done) {
    install::Warn(show, i18n::T(lang, "install.failed", {"error", done.error().message()}));
    return false;
  }
  const std::string installed = install::Exe(in.places);
  if (auto on = autostart::Enable(installed, {"-background"}, in.run); !on)
    sys::Log("start with Windows: " + on.error().message());
  // The installed copy takes over; this one ends either way.
  if (auto started = in.start(installed); !started)
    install::Warn(show, i18n::T(lang, "install.notStarted", {"error", started.error().message()}));
  return false;
}

void removeInstalled(const std::string& lang, const Installer& in) {
  const install::ShowBox show = inDirection(in.show, lang);
  if (!install::Ask(show, i18n::T(lang, "uninstall.ask", {"name", install::kName}))) return;
  // The removal goes on without it: what is left is one value that starts nothing.
  if (auto off = autostart::Disable(in.run); !off)
    sys::Log("start with Windows: " + off.error().message());
  auto removal = install::Uninstall(in.processes, in.places);
  if (!removal) {
    install::Warn(show, i18n::T(lang, "uninstall.failed", {"error", removal.error().message()}));
    return;
  }
  install::Tell(show, i18n::T(lang, "uninstall.done", {"name", install::kName}));
  // Last, as this program is about to exit: the folder goes once its process has ended.
  if (auto started = in.processes.startHidden(removal->program, removal->commandLine); !started)
    install::Warn(show, i18n::T(lang, "uninstall.failed", {"error", started.error().message()}));
}

}  // namespace app
