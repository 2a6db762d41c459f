#include "app/handoff.h"

#include <build_config.h>

#include "desktop/browser.h"
#include "http/dial.h"
#include "i18n/i18n.h"
#include "server/running.h"
#include "sys/console.h"
#include "sys/log.h"
#include "sys/message_box.h"

namespace app {

std::string adminURL(config::Store& store, int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/admin/enter?k=" + store.Get().AdminSecret;
}

bool showRunning(config::Store& store, int port) {
  return server::PostAdmin(store, port, "/admin/show");
}

bool HandOff(config::Store& store, const Options& o, const std::function<std::string()>& language) {
  const auto running = server::Running(store);
  if (!running) return true;
  const int port = running->port;
  if (running->version == build::kVersion) {
    if (!o.background && !showRunning(store, port)) {
      // The address carries the owner's key: it is opened only on a copy of this user, checked
      // again now that some time has passed since the copy was found.
      if (http::LocalListenerIsMine(port, std::chrono::seconds(3))) {
        if (auto opened = browser::OpenAppOutside(adminURL(store, port)); !opened)
          sys::Fatal(opened.error().message());
      }
    }
    sys::Print("Orvane Connect is already running on port " + std::to_string(port) + ".\n");
    return false;
  }
  // Another version, older or newer, gives way to this one.
  if (server::QuitRunning(store, port)) return true;
  if (!o.background) {
    const std::string lang = language();
    sys::ShowMessageBox(
        "Orvane Connect", i18n::T(lang, "update.oldRunning", {"name", "Orvane Connect"}),
        sys::box::kOK | sys::box::kError | (i18n::RightToLeft(lang) ? sys::box::kRightToLeft : 0));
  }
  sys::Print("An older Orvane Connect (" + running->version + ") is running on port " +
             std::to_string(port) + ": quit it first.\n");
  return false;
}

}  // namespace app
