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
  Installer in{.places = desktop::DefaultInstallPlaces(),
               .run = desktop::DefaultAutostartPlace(),
               .processes = desktop::DefaultInstallProcesses(),
               .show = sys::ShowMessageBox,
               .start = [](const std::string& exe) { return sys::StartProcess(exe, {}); }};
  in.processes.quitRunning = [&store] {
    if (const auto running = server::Running(store)) server::QuitRunning(store, running->port);
  };
  return in;
}

bool offerInstall(std::string_view version, const Options& o, const util::Result<std::string>& exe,
                  const desktop::InstallPlaces& places) {
  // An older download started by mistake would put an older program over the installed one.
  return desktop::InstallSupported() && isRelease(version) && !o.any && exe &&
         !desktop::IsInstalledCopy(*exe, places) &&
         !server::newerVersion(desktop::InstalledVersion(places), version);
}

namespace {

// The boxes read in the direction of the language they speak.
desktop::ShowBox inDirection(const desktop::ShowBox& show, std::string_view lang) {
  if (!i18n::RightToLeft(lang)) return show;
  return [show](std::string_view caption, std::string_view text, unsigned type) {
    return show(caption, text, type | sys::box::kRightToLeft);
  };
}

}  // namespace

bool installOrOpen(const std::string& exe, const std::string& lang, const std::string& version,
                   const Installer& in) {
  const desktop::ShowBox show = inDirection(in.show, lang);
  switch (desktop::Choose(show, i18n::T(lang, "install.ask", {"name", desktop::kProductName}))) {
    case desktop::Answer::cancel:
      return false;
    case desktop::Answer::no:
      return true;
    case desktop::Answer::yes:
      break;
  }
  if (auto done = desktop::Install(exe, version, in.processes, in.places); !done) {
    desktop::Warn(show, i18n::T(lang, "install.failed", {"error", done.error().message()}));
    return false;
  }
  const std::string installed = desktop::InstalledExe(in.places);
  if (auto on = desktop::EnableAutostart(installed, {"-background"}, in.run); !on)
    sys::Log("start with Windows: " + on.error().message());
  // The installed copy takes over; this one ends either way.
  if (auto started = in.start(installed); !started)
    desktop::Warn(show, i18n::T(lang, "install.notStarted", {"error", started.error().message()}));
  return false;
}

void removeInstalled(const std::string& lang, const Installer& in) {
  const desktop::ShowBox show = inDirection(in.show, lang);
  if (!desktop::Ask(show, i18n::T(lang, "uninstall.ask", {"name", desktop::kProductName}))) return;
  // The removal goes on without it: what is left is one value that starts nothing.
  if (auto off = desktop::DisableAutostart(in.run); !off)
    sys::Log("start with Windows: " + off.error().message());
  auto removal = desktop::Uninstall(in.processes, in.places);
  if (!removal) {
    desktop::Warn(show, i18n::T(lang, "uninstall.failed", {"error", removal.error().message()}));
    return;
  }
  desktop::Tell(show, i18n::T(lang, "uninstall.done", {"name", desktop::kProductName}));
  // Last, as this program is about to exit: the folder goes once its process has ended.
  if (auto started = in.processes.startHidden(removal->program, removal->commandLine); !started)
    desktop::Warn(show, i18n::T(lang, "uninstall.failed", {"error", started.error().message()}));
}

}  // namespace app
