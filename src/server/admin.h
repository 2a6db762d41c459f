// The settings page's API under /admin/: the owner's view and changes of the settings, and the
// desktop's part (the settings window, quitting, starting with the computer). Not built yet: its
// routes answer 501.
#pragma once

#include "http/http.h"
#include "server/routes.h"
#include "server/service.h"

namespace server {

class AdminModule : public Module {
 public:
  using Module::Module;
  void Register(Routes& routes);
};

}  // namespace server
