// The icon in the notification area: a double click opens the settings, its menu opens them or
// quits the program. It lives on the UI thread, whose loop carries its clicks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "sys/stop.h"
#include "util/error.h"

namespace tray {

struct Menu {
  // Shown while the pointer rests on the icon; fixed for the icon's life.
  std::string Tooltip;
  // Each may be absent: the click that would run it then does nothing. Open runs on the UI
  // thread, inside its loop; Quit on a thread of its own.
  std::function<void()> Open;
  std::function<void()> Quit;
  // The labels of the two entries (open, quit), asked for each time the menu opens.
  std::function<std::pair<std::string, std::string>()> Labels;
  // Whether the menu is laid out right to left, asked with the labels; absent: left to right.
  std::function<bool()> RightToLeft;
  // The person signs out or the PC shuts down: the program's orderly stop, returning once it is
  // done (the system ends the process soon after). Runs on the UI thread, inside its loop.
  std::function<void()> EndSession;
};

// The icon from Run until the stop, the user's Quit, or the end of this object, whichever comes
// first. Made, used and destroyed on the UI thread.
class Icon {
 public:
  // Adds the icon and lets the UI thread's loop handle it. A shell that is not ready yet (at
  // sign-in) is asked again for a minute; if it never takes the icon, "icon: " and the reason are
  // logged and the program goes on without it. An error when the icon's window cannot be made.
  static util::Result<std::unique_ptr<Icon>> Run(sys::StopContext& stop, Menu menu);

  // Removes the icon, and waits for the Quit runs it started.
  ~Icon();
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;

  struct Impl;

 private:
  explicit Icon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tray
