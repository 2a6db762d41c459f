// The guard in front of every route (own address, allowed origins, preflights) and the status
// route that answers without a token.
#pragma once

#include <string_view>

#include "http/http.h"
#include "server/routes.h"
#include "server/service.h"

namespace server {

class StatusModule : public Module {
 public:
  using Module::Module;
  void Register(Routes& routes);

  // Checks every request in this order before `next` routes it: the Host names this helper, the
  // origin is this helper's own or an allowed one, a preflight is answered here.
  http::Handler guard(http::Handler next) const;

  bool ownHost(std::string_view host) const;
  bool allowedOrigin(std::string_view origin) const;

  void status(http::ResponseWriter& w, http::Request& r) const;
};

}  // namespace server
