// The routes of the recycle bins: deleting into a root's bin (or for good), listing, restoring
// and purging. Whatever a request gets through before it fails, the manifest written on its way
// out still describes the folder: items moved in stay listed, records restored or purged are gone.
#pragma once

#include "http/http.h"
#include "server/routes.h"
#include "server/service.h"

namespace server {

class RecycleModule : public Module {
 public:
  using Module::Module;
  void Register(Routes& routes);

  void remove(http::ResponseWriter& w, http::Request& r, const Caller& caller);
  void list(http::ResponseWriter& w, http::Request& r, const Caller& caller);
  void restore(http::ResponseWriter& w, http::Request& r, const Caller& caller);
  void purge(http::ResponseWriter& w, http::Request& r, const Caller& caller);
};

}  // namespace server
