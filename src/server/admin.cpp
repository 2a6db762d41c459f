#include "server/admin.h"

#include "server/answers.h"
#include "server/messages.h"
#include "util/text.h"

namespace server {

namespace {

constexpr std::string_view kCookie = "ovc_admin";

}  // namespace

void AdminModule::Register(Routes& routes) {
  routes.Open("GET /admin/enter", this, &AdminModule::enter);
  routes.Open("POST /admin/show", this, &AdminModule::adminShow);
  routes.Open("POST /admin/quit", this, &AdminModule::adminQuit);
  const std::pair<std::string_view, void (AdminModule::*)(http::ResponseWriter&, http::Request&)>
      owners[] = {
          {"GET /admin/state", &AdminModule::adminState},
          {"GET /admin/browse", &AdminModule::browse},
          {"GET /admin/size", &AdminModule::adminSize},
          {"POST /admin/roots", &AdminModule::adminAddRoot},
          {"POST /admin/roots/remove", &AdminModule::adminRemoveRoot},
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
  auto cookie = r.Cookie(kCookie);
  return cookie && isSecret(*cookie);
}

http::Handler AdminModule::adminOnly(void (AdminModule::*handler)(http::ResponseWriter&,
                                                                  http::Request&)) {
  return [this, handler](http::ResponseWriter& w, http::Request& r) {
    if (!isAdmin(r)) return writeError(w, 403, msg::kOpenFromIcon);
    // A change must come from the page itself: the cookie alone would also ride along on a
    // request another page makes the browser send.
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
  const std::string secret = core_.store().Snapshot()->AdminSecret;
  if (!util::ConstantTimeEqual(r.Query("k"), secret)) return writeError(w, 403, msg::kOpenFromIcon);
  // No expiry: the owner stays in while the browser or the window that holds the cookie is open.
  w.Header().Set("Set-Cookie",
                 std::string(kCookie) + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
  w.Header().Set("Location", "/");
  w.WriteHeader(303);
}

void AdminModule::adminShow(http::ResponseWriter& w, http::Request& r) {
  if (!fromThisPC(w, r)) return;
  const auto& show = core_.options().show;
  if (!show) return writeError(w, 501, "No settings window here");
  show();
  w.WriteHeader(204);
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
