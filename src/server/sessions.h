// Who may act as the owner in a browser. The program opens the settings with a one-time entry
// code; the entry swaps it for a session: an id the browser keeps as a cookie, which only decides
// which page `/` shows, and a key the page keeps in its own origin's storage and sends as a
// header, which the owner's routes ask for. A cookie reaches every port of 127.0.0.1 and an
// address stays in the browser's history, so neither may be enough on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/usage.h"

namespace server {

struct Session {
  std::string id;   // the cookie's value
  std::string key;  // the page's header value
};

class Sessions {
 public:
  // An entry code lasts this long after it was made.
  static constexpr std::chrono::seconds kCodeLife{60};
  // The newest sessions and codes kept; older ones are dropped.
  static constexpr std::size_t kMaxSessions = 16;
  static constexpr std::size_t kMaxCodes = 16;

  explicit Sessions(const Clock& now) : now_(now) {}

  // A fresh code that lets the owner in once, within kCodeLife.
  std::string NewCode();
  // Spends a live code for a new session; nothing for a spent, expired or unknown one.
  std::optional<Session> Enter(std::string_view code);
  bool IsID(std::string_view id) const;
  bool IsKey(std::string_view key) const;

 private:
  struct Code {
    std::string value;
    util::Instant expires;
  };

  const Clock& now_;
  mutable std::mutex mu_;
  std::deque<Code> codes_;        // under mu_, oldest first
  std::deque<Session> sessions_;  // under mu_, oldest first
};

}  // namespace server
