#include "desktop/ui_thread.h"

#include <exception>
#include <string>

#include "sys/log.h"

namespace desktop::detail {

// On Windows nothing may unwind through the system's frames between the loop and the window
// procedure; elsewhere one failed task must not end the loop either.
void RunTask(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    sys::Log(std::string("ui task failed: ") + e.what());
  } catch (...) {
    sys::Log("ui task failed");
  }
}

}  // namespace desktop::detail
