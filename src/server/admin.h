// The owner's side of the service under /admin/: who the owner is (a one-time entry code, swapped
// for a session), the settings page's view and changes of the settings, the folder browser it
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

  // Whether the request carries the cookie of a live session: the owner's page is shown, but
  // nothing is done for it without the session's key.
  bool isAdmin(const http::Request& r) const;
  // Whether the request carries a live session's key in its header.
  bool hasSessionKey(const http::Request& r) const;
  // Admits the owner's page alone: the session's key, and for anything but GET the page's own
  // origin.
  http::Handler adminOnly(void (AdminModule::*handler)(http::ResponseWriter&, http::Request&));
  // Whether the request carries the admin secret in its key header; if not, the refusal is
  // written.
  bool fromThisPC(http::ResponseWriter& w, const http::Request& r) const;

  void enter(http::ResponseWriter& w, http::Request& r);
  void adminShow(http::ResponseWriter& w, http::Request& r);
  void adminQuit(http::ResponseWriter& w, http::Request& r);
  // A fresh entry address, for a second copy that opens the settings itself.
  void adminEntry(http::ResponseWriter& w, http::Request& r);

  void adminState(http::ResponseWriter& w, http::Request& r);
  void adminSize(http::ResponseWriter& w, http::Request& r);
  void adminAddRoot(http::ResponseWriter& w, http::Request& r);
  void adminRemoveRoot(http::ResponseWriter& w, http::Request& r);
  // Makes a share view only, or lets its account change files again.
  void adminRootAccess(http::ResponseWriter& w, http::Request& r);
  // Pauses or resumes sharing.
  void adminPause(http::ResponseWriter& w, http::Request& r);
  // What a linked account did here, newest first; and forgetting it.
  void adminActivity(http::ResponseWriter& w, http::Request& r);
  void adminClearActivity(http::ResponseWriter& w, http::Request& r);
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
