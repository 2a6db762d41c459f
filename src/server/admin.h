// The owner's side of the service under /admin/: who the owner is (the admin secret, swapped once
// for a cookie), the settings page's view and changes of the settings, the folder browser it
// shares folders from, and what a second copy of the program may ask of this one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "server/routes.h"
#include "server/service.h"

namespace server {

// The drives to start browsing from ("D:" at "D:\"); natively the one root "/".
std::vector<Place> places();

class AdminModule : public Module {
 public:
  using Module::Module;
  void Register(Routes& routes);

  // Whether the request carries the owner's cookie: the first `ovc_admin` cookie holds the
  // admin secret.
  bool isAdmin(const http::Request& r) const;
  // Admits the owner's page alone: the cookie, and for anything but GET the page's own origin.
  http::Handler adminOnly(void (AdminModule::*handler)(http::ResponseWriter&, http::Request&));
  // Whether the request carries the admin secret in its key header; if not, the refusal is
  // written.
  bool fromThisPC(http::ResponseWriter& w, const http::Request& r) const;

  void enter(http::ResponseWriter& w, http::Request& r);
  void adminShow(http::ResponseWriter& w, http::Request& r);
  void adminQuit(http::ResponseWriter& w, http::Request& r);

  void adminState(http::ResponseWriter& w, http::Request& r);
  void adminSize(http::ResponseWriter& w, http::Request& r);
  void adminAddRoot(http::ResponseWriter& w, http::Request& r);
  void adminRemoveRoot(http::ResponseWriter& w, http::Request& r);
  void adminUnlink(http::ResponseWriter& w, http::Request& r);
  void adminNewCode(http::ResponseWriter& w, http::Request& r);
  void adminLang(http::ResponseWriter& w, http::Request& r);
  void adminAutostart(http::ResponseWriter& w, http::Request& r);

  void browse(http::ResponseWriter& w, http::Request& r);
  // The places, or the drives when there are none.
  std::vector<Place> startPlaces() const;
  // Whether the path is one of the places, ignoring letter case.
  bool isPlace(std::string_view path) const;
  std::vector<std::string> placePaths() const;

 private:
  // Whether `got` is the admin secret, compared in constant time; an empty secret is no one's.
  bool isSecret(std::string_view got) const;
};

}  // namespace server
