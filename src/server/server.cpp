/*
 * Binds the loopback listener and assembles the modules' routes into one handler. A request passes
 * the status module's guard first; a route that needs a caller then goes through the pause check
 * and the link module's gate before its own handler runs.
 */
#include "server/server.h"

#include "server/answers.h"
#include "server/messages.h"

namespace server {

// A start of 8000 tries 8000 to 8009 in order; when all fail, the error carries the last port's
// cause.
util::Result<http::Listener> Listen(int start) {
  std::optional<util::Error> last;
  for (int p = start; p < start + 10; ++p) {
    auto l = http::Listener::Bind("127.0.0.1", p);
    if (l) return l;
    last = l.error();
  }
  return std::unexpected(util::Error::Wrap(
      "no free port from " + std::to_string(start) + ": " + last->message(), *last));
}

Server::Server(config::Store& store, std::string version, int port, Options options)
    : core_(store, std::move(version), port, std::move(options)) {
  Routes routes;
  status_.Register(routes);
  link_.Register(routes);
  files_.Register(routes);
  changes_.Register(routes);
  recycle_.Register(routes);
  search_.Register(routes);
  admin_.Register(routes);
  page_.Register(routes);
  // The handler captures `this`, so the server must stay at its address and outlive the handler.
  handler_ =
      status_.guard(std::move(routes).Build([this](http::ResponseWriter& w, http::Request& r,
                                                   const std::function<void(const Caller&)>& next) {
        // Paused, the file routes answer nobody; what already runs goes on to its end.
        if (core_.store().Snapshot()->Paused) return writeError(w, 503, msg::kPaused);
        link_.gate(w, r, next);
      }));
}

Counted Server::count(const std::string& path, std::chrono::nanoseconds limit) {
  return core_.usage().count(path, core_.now() + limit);
}

Counted Server::countCached(const std::string& rootID, const std::string& path) {
  return core_.usage().cached(rootID, path);
}

}  // namespace server
