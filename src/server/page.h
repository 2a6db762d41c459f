// The settings page at "/": the owner's whole interface, or for anybody else on this computer a
// short plain page. Locked down by its headers: no framing, no referrer, no caching, and only its
// own two scripts, marked with a nonce drawn afresh for every answer.
#pragma once

#include "http/http.h"
#include "server/admin.h"
#include "server/routes.h"
#include "server/service.h"

namespace server {

class PageModule : public Module {
 public:
  PageModule(Service& core, const AdminModule& admin) : Module(core), admin_(admin) {}
  void Register(Routes& routes);

  void page(http::ResponseWriter& w, http::Request& r) const;

 private:
  const AdminModule& admin_;
};

}  // namespace server
