#include "server/admin.h"

#include "server/answers.h"
#include "server/messages.h"
#include "util/text.h"

namespace server {

namespace {

constexpr std::string_view kCookie = "ovc_admin";
constexpr std::string_view kSessionHeader = "X-Orvane-Session";

}  // namespace

void AdminModule::Register(Routes& routes) {
  routes.Open("GET /admin/enter", this, &AdminModule::enter);
  routes.Open("POST /admin/show", this, &AdminModule::adminShow);
  routes.Open("POST /admin/quit", this, &AdminModule::adminQuit);
  routes.Open("POST /admin/entry", this, &AdminModule::adminEntry);
  const std::pair<std::string_view, void (AdminModule::*)(http::ResponseWriter&, http::Request&)>
      owners[] = {
          {"GET /admin/state", &AdminModule::adminState},
          {"GET /admin/browse", &AdminModule::browse},
          {"GET /admin/size", &AdminModule::adminSize},
          {"POST /admin/roots", &AdminModule::adminAddRoot},
          {"POST /admin/roots/remove", &AdminModule::adminRemoveRoot},
          {"POST /admin/roots/access", &AdminModule::adminRootAccess},
          {"POST /admin/pause", &AdminModule::adminPause},
          {"GET /admin/activity", &AdminModule::adminActivity},
          {"POST /admin/activity/clear", &AdminModule::adminClearActivity},
          {"POST /admin/unlink", &AdminModule::adminUnlink},
          {"POST /admin/autostart", &AdminModule::adminAutostart},
          {"POST /admin/lang", &AdminModule::adminLang},
          {"POST /admin/code", &AdminModule::adminNewCode},
      };
  for (const auto& [pattern, handler] : owners) routes.Open(pattern, adminOnly(handler));
}

bool AdminModule::isSecret(std::string_view got) const {
  return util::ConstantTimeEqual(got, core_.store().Snapshot()->AdminSecret);
}

bool AdminModule::isAdmin(const http::Request& r) const {
  // A page on another local port can plant a cookie of this name with a longer path, which the
  // browser then sends first: any live one lets the owner's page load.
  const Sessions& sessions = core_.sessions();
  for (const std::string& id : r.Cookies(kCookie))
    if (sessions.IsID(id)) return true;
  return false;
}

bool AdminModule::hasSessionKey(const http::Request& r) const {
  return r.header.Has(kSessionHeader) && core_.sessions().IsKey(r.header.Get(kSessionHeader));
}

http::Handler AdminModule::adminOnly(void (AdminModule::*handler)(http::ResponseWriter&,
                                                                  http::Request&)) {
  return [this, handler](http::ResponseWriter& w, http::Request& r) {
    w.Header().Set("Cache-Control", "no-store");
    // The cookie goes to every local port, so it proves nothing here: only the owner's page can
    // read the key from its own storage.
    if (!hasSessionKey(r)) return writeError(w, 403, msg::kOpenFromIcon);
    // A change must come from the page itself, not from a script another page runs.
    if (r.method != "GET" && !(r.header.Has("Origin") && core_.isOwnOrigin(r.header.Get("Origin"))))
      return writeError(w, 403, msg::kOwnPage);
    (this->*handler)(w, r);
  };
}

bool AdminModule::fromThisPC(http::ResponseWriter& w, const http::Request& r) const {
  if (r.header.Has("X-Admin-Key") && isSecret(r.header.Get("X-Admin-Key"))) return true;
  writeError(w, 403, msg::kOpenFromIcon);
  return false;
}

void AdminModule::enter(http::ResponseWriter& w, http::Request& r) {
  // Neither the address nor the answer may stay in a cache or travel on as a referrer.
  w.Header().Set("Cache-Control", "no-store");
  w.Header().Set("Referrer-Policy", "no-referrer");
  auto session = core_.sessions().Enter(r.Query("k"));
  if (!session) return writeError(w, 403, msg::kOpenFromIcon);
  // No expiry: the session lasts while the program runs and the window that holds it is open.
  w.Header().Set("Set-Cookie",
                 std::string(kCookie) + "=" + session->id + "; Path=/; HttpOnly; SameSite=Strict");
  // The key travels in the fragment, which the browser never sends; the page moves it into its
  // own storage and removes it from the address at once.
  w.Header().Set("Location", "/#s=" + session->key);
  w.WriteHeader(303);
}

void AdminModule::adminShow(http::ResponseWriter& w, http::Request& r) {
  if (!fromThisPC(w, r)) return;
  const auto& show = core_.options().show;
  if (!show) return writeError(w, 501, "No settings window here");
  show();
  w.WriteHeader(204);
}

void AdminModule::adminEntry(http::ResponseWriter& w, http::Request& r) {
  w.Header().Set("Cache-Control", "no-store");
  if (!fromThisPC(w, r)) return;
  writeJSON(w, 200, util::json::Value{{"url", core_.AdminURL()}});
}

void AdminModule::adminQuit(http::ResponseWriter& w, http::Request& r) {
  if (!fromThisPC(w, r)) return;
  const auto& quit = core_.options().quit;
  if (!quit) return writeError(w, 501, "The helper could not do that");
  // The stop lets this answer finish before the connection goes.
  w.WriteHeader(204);
  quit();
}

}  // namespace server
