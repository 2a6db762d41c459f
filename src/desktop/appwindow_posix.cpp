/*
 * Stands in where there is no settings window: Open fails at once, so its caller can turn to the
 * browser, and Close does nothing.
 */
#include "desktop/appwindow.h"

namespace desktop {

struct SettingsWindow::Impl {};

SettingsWindow::SettingsWindow(std::function<void(const std::string&)>)
    : impl_(std::make_unique<Impl>()) {}

SettingsWindow::~SettingsWindow() = default;

util::Result<> SettingsWindow::Open(const std::string&, const std::string&, int, int) {
  return util::Fail("no settings window here");
}

void SettingsWindow::Close() {}

bool SettingsWindow::FrameIsDark() const {
  return false;
}

}  // namespace desktop
