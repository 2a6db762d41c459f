// The settings page itself and the way into it, for the owner at this computer.
#pragma once

#include "http/http.h"
#include "server/routes.h"
#include "server/service.h"

namespace server {

// Not built yet: its routes answer 501.
class PageModule : public Module {
 public:
  using Module::Module;
  void Register(Routes& routes);
};

}  // namespace server
