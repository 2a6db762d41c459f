// The one-shot commands: change or show the settings from a console and end.
#pragma once

#include "app/options.h"
#include "config/config.h"

namespace app {

// Runs the first one-shot command given, in the order -uninstall, -add-root, -remove-root,
// -roots, -unlink. False when none was given; fatal errors end the process with 1.
bool RunCommand(config::Store& store, const Options& o);

// The banner's link-code line, e.g. "Link code: ABCD-EFGH (until 14:05). ...".
std::string LinkCodeLine(const std::string& code, std::chrono::system_clock::time_point until);

}  // namespace app
