// The read-only routes of shared folders: the caller's roots, listing, describing and reading.
#pragma once

#include "http/http.h"
#include "server/routes.h"
#include "server/service.h"

namespace server {

class FilesModule : public Module {
 public:
  using Module::Module;
  void Register(Routes& routes);

  void roots(http::ResponseWriter& w, http::Request& r, const Caller& caller) const;
  void list(http::ResponseWriter& w, http::Request& r, const Caller& caller) const;
  void stat(http::ResponseWriter& w, http::Request& r, const Caller& caller) const;
  void readFile(http::ResponseWriter& w, http::Request& r, const Caller& caller) const;
};

}  // namespace server
