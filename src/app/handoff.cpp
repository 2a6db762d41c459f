#include "app/handoff.h"

#include <build_config.h>

#include "desktop/browser.h"
#include "i18n/i18n.h"
#include "server/running.h"
#include "sys/console.h"
#include "sys/log.h"
#include "sys/message_box.h"

namespace app {

bool showRunning(config::Store& store, int port) {
  return server::PostAdmin(store, port, "/admin/show");
}

bool HandOff(config::Store& store, const Options& o, const std::function<std::string()>& language) {
  const auto running = server::Running(store);
  if (!running) return true;
  const int port = running->port;
  if (running->version == build::kVersion) {
    if (!o.background && !showRunning(store, port)) {
      // The running copy could not open its settings: this one opens a one-time address that
      // copy made, asked only of a copy of this user.
      if (auto url = server::EntryURL(store, port)) {
        if (auto opened = browser::OpenAppOutside(*url); !opened)
          sys::Fatal(opened.error().message());
      }
    }
    sys::Print("Orvane Connect is already running on port " + std::to_string(port) + ".\n");
    return false;
  }
  // Another version, older or newer, gives way to this one.
  if (server::QuitRunning(store, port)) return true;
  if (!o.background) {
    sys::ShowMessageBox("Orvane Connect",
                        i18n::T(language(), "update.oldRunning", {"name", "Orvane Connect"}),
                        sys::box::kOK | sys::box::kError);
  }
  sys::Print("An older Orvane Connect (" + running->version + ") is running on port " +
             std::to_string(port) + ": quit it first.\n");
  return false;
}

}  // namespace app
