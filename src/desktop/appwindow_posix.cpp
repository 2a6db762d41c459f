#include "desktop/appwindow.h"

namespace appwindow {

util::Result<> Open(const std::string&, const std::string&, int, int) {
  return util::Fail("no settings window here");
}

void Close() {}

namespace detail {
bool frameIsDark() {
  return false;
}
}  // namespace detail

}  // namespace appwindow
