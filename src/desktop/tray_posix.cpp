// No notification area here: the icon is nothing, and the settings open from a second start.
#include "desktop/tray.h"

namespace desktop {

struct TrayIcon::Impl {};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TrayIcon::~TrayIcon() = default;

void TrayIcon::SetTooltip(const std::string&) {}

util::Result<std::unique_ptr<TrayIcon>> TrayIcon::Run(sys::StopContext&, TrayMenu) {
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::make_unique<Impl>()));
}

}  // namespace desktop
