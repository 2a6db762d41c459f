// Searching a shared folder by name and telling how much it holds. Both walks are bounded in time.
#pragma once

#include "http/http.h"
#include "server/routes.h"
#include "server/service.h"

namespace server {

class SearchModule : public Module {
 public:
  using Module::Module;
  void Register(Routes& routes);

  void search(http::ResponseWriter& w, http::Request& r, const Caller& caller) const;
  void usage(http::ResponseWriter& w, http::Request& r, const Caller& caller) const;
};

}  // namespace server
