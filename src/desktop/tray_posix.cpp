// No notification area here: the icon is nothing, and the settings open from a second start.
#include "desktop/tray.h"

namespace tray {

struct Icon::Impl {};

Icon::Icon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Icon::~Icon() = default;

void Icon::SetTooltip(const std::string&) {}

util::Result<std::unique_ptr<Icon>> Icon::Run(sys::StopContext&, Menu) {
  return std::unique_ptr<Icon>(new Icon(std::make_unique<Impl>()));
}

}  // namespace tray
