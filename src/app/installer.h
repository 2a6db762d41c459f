// The desktop's side of starting with Windows and of the per-user installation: the service's
// start-up switch, the installation offer, and the -uninstall command.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/options.h"
#include "config/config.h"
#include "desktop/autostart.h"
#include "desktop/install.h"
#include "server/service.h"

namespace app {

// Development builds ("dev", or a version containing "-dev") neither offer installation nor look
// for updates.
bool isRelease(std::string_view version);

// The settings page's switch: the program at `exe` starts at sign-in without opening its settings.
class Starter : public server::Autostart {
 public:
  explicit Starter(std::string exe,
                   desktop::AutostartPlace place = desktop::DefaultAutostartPlace())
      : exe_(std::move(exe)), place_(std::move(place)) {}
  util::Result<> Enable() override {
    return desktop::EnableAutostart(exe_, {"-background"}, place_);
  }
  util::Result<> Disable() override { return desktop::DisableAutostart(place_); }
  util::Result<bool> Enabled() override { return desktop::AutostartEnabled(place_); }

 private:
  std::string exe_;
  desktop::AutostartPlace place_;
};

// What installing and removing touch and start. The real ones come from DefaultInstaller; tests
// give their own folders, keys and recorders.
struct Installer {
  desktop::InstallPlaces places;
  desktop::AutostartPlace run;
  desktop::InstallProcesses processes;
  desktop::ShowBox show;
  // Starts the installed program, as a person would: its settings window shows.
  std::function<util::Result<>(const std::string& exe)> start;
};
// The user's own, with a running copy of the installation that `store` belongs to asked to quit
// before anything is forced.
Installer DefaultInstaller(config::Store& store);

// Whether this start offers installation: a release build, started with no option at all, from a
// known file that is not the installed program, and not older than what is installed.
bool offerInstall(std::string_view version, const Options& o, const util::Result<std::string>& exe,
                  const desktop::InstallPlaces& places);

// Asks whether to install the program at `exe` and does what the person chose. True when this
// process is to go on running the service from where it is.
bool installOrOpen(const std::string& exe, const std::string& lang, const std::string& version,
                   const Installer& installer);

// The -uninstall command: asks, then removes the installation and start at sign-in.
void removeInstalled(const std::string& lang, const Installer& installer);

}  // namespace app
