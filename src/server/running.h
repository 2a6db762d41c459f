// Another copy of this installation already serving: finding it, and asking it to quit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "http/dial.h"

namespace server {

struct RunningCopy {
  int port = 0;
  std::string version;
  // Its process, where the system names the owners of connections.
  std::optional<long> pid;
};

// How the running copy is looked for: the system's table of listening ports, and one question to
// a port. Tests stand in for a system whose refused connections take their time.
struct Probe {
  std::function<util::Result<std::vector<int>>(int first, int count)> listening;
  std::function<util::Result<http::LocalAnswer>(int port, const http::LocalRequest&)> ask;
};
Probe SystemProbe();

// The copy of this installation (the stored helper identity) that answers on one of the ten ports
// from the stored one and runs as this user, if any. Only ports where something listens are
// asked, so no question waits for a refusal.
std::optional<RunningCopy> Running(config::Store& store, const Probe& probe = SystemProbe());

// A stop lets requests in progress finish for 5 s and gives cut ones 5 s more to unwind; a copy
// that has not ended some moments after that is not going to.
inline constexpr std::chrono::seconds kQuitWait{12};

// Asks the copy on `port` to quit, then waits up to `wait` for its process to end: its port may
// stay unusable for a while after that (closed connections linger), which is for the new copy's
// listener to deal with. Where the system does not name the process, waits for the port to stop
// listening instead. True only when it agreed and ended.
bool QuitRunning(config::Store& store, int port, std::chrono::milliseconds wait = kQuitWait);

// The owner's key, sent only to a copy of this user; false for anything but 204.
bool PostAdmin(config::Store& store, int port, const std::string& route);

// A fresh one-time address into the settings of the copy on `port`, asked with the owner's key.
std::optional<std::string> EntryURL(config::Store& store, int port);

}  // namespace server
