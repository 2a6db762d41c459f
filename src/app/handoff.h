// One copy of the program serves a settings file: a second start shows the running copy's
// settings, or replaces a copy of another version.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/options.h"
#include "config/config.h"
#include "server/running.h"
#include "sys/instance_lock.h"
#include "sys/process.h"

namespace app {

// Asks the copy on `port` to open its settings; true only when it said it did.
bool showRunning(config::Store& store, int port);

// How long a second start waits for a first one that holds the lock but does not answer yet
// (it may be asking the person whether to install).
inline constexpr std::chrono::seconds kStartWait{10};

// What the hand-off asks of the system; tests stand in for a slow one.
struct HandOffSystem {
  server::Probe probe = server::SystemProbe();
  std::chrono::milliseconds startWait = kStartWait;
  // Hands this start's leave to bring a window to the front on to the running copy.
  std::function<void(long pid)> allowForeground = sys::AllowForeground;
};

// Takes the lock of the settings file's one running copy, or hands over to the copy that holds
// it. The lock (empty where the system gives none) when this process goes on to serve, to be kept
// until it ends; nothing when it is to end with 0. `language` gives the language of the error box.
std::optional<sys::InstanceLock> HandOff(config::Store& store, const Options& o,
                                         const std::function<std::string()>& language,
                                         const HandOffSystem& system = {});

}  // namespace app
