#include "desktop/appwindow.h"

namespace appwindow {

struct Window::Impl {};

Window::Window(std::function<void(const std::string&)>) : impl_(std::make_unique<Impl>()) {}

Window::~Window() = default;

util::Result<> Window::Open(const std::string&, const std::string&, int, int) {
  return util::Fail("no settings window here");
}

void Window::Close() {}

bool Window::FrameIsDark() const {
  return false;
}

}  // namespace appwindow
