// The settings page at "/": the owner's whole interface, or for anybody else on this computer a
// short plain page. Locked down by its headers: no framing, no referrer, no caching, and only its
// own scripts: the two it names carry a nonce drawn afresh for every answer, and the modules the
// entry imports (served at "/page/<name>.js") are admitted by the nonce they inherit from it.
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
  // One of the page script's modules, the same for everybody who may see the page at all.
  void script(http::ResponseWriter& w, http::Request& r) const;

 private:
  // Whether the request comes from a page of another origin.
  bool foreign(const http::Request& r) const;

  const AdminModule& admin_;
};

}  // namespace server
