// One copy of the program serves a settings file: a second start shows the running copy's
// settings, or replaces a copy of another version.
#pragma once

#include <functional>
#include <string>

#include "app/options.h"
#include "config/config.h"

namespace app {

// Asks the copy on `port` to open its settings; true only when it said it did.
bool showRunning(config::Store& store, int port);

// Looks for a running copy of this installation and hands over to it. True when this process goes
// on to serve; false when it is to end with 0. `language` gives the language of the error box.
bool HandOff(config::Store& store, const Options& o, const std::function<std::string()>& language);

}  // namespace app
