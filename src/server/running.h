// Another copy of this installation already serving: finding it, and asking it to quit.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"

namespace server {

struct RunningCopy {
  int port = 0;
  std::string version;
};

// The copy of this installation (the stored helper identity) that answers on one of the ten ports
// from the stored one and runs as this user, if any.
std::optional<RunningCopy> Running(config::Store& store);

// Asks the copy on `port` to quit, then waits up to about 5 s for the port to be free. True only
// when it agreed and the port came free.
bool QuitRunning(config::Store& store, int port);

// The owner's key, sent only to a copy of this user; false for anything but 204.
bool PostAdmin(config::Store& store, int port, const std::string& route);

// A fresh one-time address into the settings of the copy on `port`, asked with the owner's key.
std::optional<std::string> EntryURL(config::Store& store, int port);

}  // namespace server
