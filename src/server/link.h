// Access tokens in front of the file routes, and linking an account with the code the helper
// shows.
#pragma once

#include <mutex>

#include "http/http.h"
#include "server/routes.h"
#include "server/service.h"
#include "util/time.h"

namespace server {

class LinkModule : public Module {
 public:
  using Module::Module;
  void Register(Routes& routes);

  // The token check of every token route: an access token of the backend, for an account linked
  // to this helper. A change forgets the usage counts, also one that ran while it was made.
  void gate(http::ResponseWriter& w, http::Request& r,
            const std::function<void(const Caller&)>& next) const;

  void link(http::ResponseWriter& w, http::Request& r);

 private:
  // Access tokens are sent with every request: each one's signature is checked once.
  mutable auth::VerifiedTokens tokens_;
  std::mutex mu_;  // one linking attempt at a time
  int failures_ = 0;
  util::Instant lockedTo_{};
};

}  // namespace server
