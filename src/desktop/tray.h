// The icon in the notification area: a double click opens the settings, its menu opens them,
// pauses or resumes sharing, or quits the program. It lives on the UI thread, whose loop carries
// its clicks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sys/stop.h"
#include "util/error.h"

namespace desktop {

// The menu's labels, in the language of the moment, and whether sharing is paused as the menu
// opens: the pause entry then resumes, and its label says so.
struct TrayEntries {
  std::string open, pause, quit;
  bool paused = false;
};

struct TrayMenu {
  // Shown while the pointer rests on the icon, until SetTooltip changes it.
  std::string Tooltip;
  // Each may be absent: the click that would run it then does nothing, and without Pause the
  // menu has no such entry. Open runs on the UI thread, inside its loop; Pause and Quit on a
  // thread of their own, since they write the settings or stop the program.
  std::function<void()> Open;
  // Asked to pause (true) or resume: what the entry's label said when the user chose it.
  std::function<void(bool pause)> Pause;
  std::function<void()> Quit;
  // The labels, asked for each time the menu opens.
  std::function<TrayEntries()> Labels;
  // Whether the menu is laid out right to left, asked with the labels; absent: left to right.
  std::function<bool()> RightToLeft;
  // The person signs out or the PC shuts down: the program's orderly stop, returning once it is
  // done (the system ends the process soon after). Runs on the UI thread, inside its loop.
  std::function<void()> EndSession;
};

// The icon from Run until the stop, the user's Quit, or the end of this object, whichever comes
// first. Made, used and destroyed on the UI thread.
class TrayIcon {
 public:
  // Adds the icon and lets the UI thread's loop handle it. A shell that is not ready yet (at
  // sign-in) is asked again for a minute; if it never takes the icon, "icon: " and the reason are
  // logged and the program goes on without it. An error when the icon's window cannot be made.
  static util::Result<std::unique_ptr<TrayIcon>> Run(sys::StopContext& stop, TrayMenu menu);

  // Changes what the icon shows under the pointer; on the UI thread.
  void SetTooltip(const std::string& tooltip);

  // Removes the icon, and waits for the Pause and Quit runs it started.
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop
