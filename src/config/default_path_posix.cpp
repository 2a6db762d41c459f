#include <cstdlib>

#include "config/config.h"

namespace config {

// The per-user configuration folder of the desktop: $XDG_CONFIG_HOME, else ~/.config.
util::Result<std::string> DefaultPath() {
  std::string dir;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    dir = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    dir = std::string(h) + "/.config";
  } else {
    return util::Fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  return dir + "/OrvaneHelper/config.json";
}

}  // namespace config
