/*
 * Decides whether a request may reach the routes at all, and reports the helper's state. A request
 * has to pass the Host check and then the Origin check; after that a preflight is answered on the
 * spot and anything else goes to the wrapped handler. The port and the settings are read again for
 * each request, so nothing is kept here between requests.
 */
#include "server/status.h"

#include "server/answers.h"
#include "util/text.h"

namespace server {

void StatusModule::Register(Routes& routes) {
  routes.Open("GET /v1/status", this, &StatusModule::status);
}

bool StatusModule::ownHost(std::string_view host) const {
  // The port is part of the match: with port 8080, "localhost:8080" passes and a bare "localhost"
  // does not.
  const std::string p = std::to_string(core_.port());
  for (const std::string& own : {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p})
    if (util::EqualFold(host, own)) return true;
  return false;
}

bool StatusModule::allowedOrigin(std::string_view origin) const {
  const auto settings = core_.store().Snapshot();
  for (const std::string& o : settings->AllowedOrigins)
    if (util::EqualFold(util::TrimRight(o, '/'), origin)) return true;
  return false;
}

http::Handler StatusModule::guard(http::Handler next) const {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!ownHost(r.Host()))
      return writeError(w, 421, "This helper answers only on its own address");
    const std::string origin = r.header.Get("Origin");
    if (!origin.empty() && !core_.isOwnOrigin(origin)) {
      if (!allowedOrigin(origin)) return writeError(w, 403, "This page may not use Orvane Connect");
      w.Header().Set("Access-Control-Allow-Origin", origin);
      // The answer names one origin, so a cache must not reuse it for another.
      w.Header().Add("Vary", "Origin");
      w.Header().Set("Access-Control-Expose-Headers",
                     "Content-Length, Content-Range, Content-Disposition");
    }
    // Browsers send preflights without the Authorization header, so a route that wants a token
    // would refuse them.
    if (r.method == "OPTIONS") {
      w.Header().Set("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
      w.Header().Set("Access-Control-Allow-Headers", "Authorization, Content-Type, Range");
      w.Header().Set("Access-Control-Max-Age", "600");
      if (r.header.Get("Access-Control-Request-Private-Network") == "true")
        w.Header().Set("Access-Control-Allow-Private-Network", "true");
      w.WriteHeader(204);
      return;
    }
    next(w, r);
  };
}

void StatusModule::status(http::ResponseWriter& w, http::Request&) const {
  const auto d = core_.store().Snapshot();
  nlohmann::json body = {{"helperId", d->HelperID},
                         {"keys", !core_.publicKeys()->empty()},
                         {"linked", !d->Links.empty()},
                         {"version", core_.version()}};
  // Sent only when true; readers must take its absence as not paused.
  if (d->Paused) body["paused"] = true;
  writeJSON(w, 200, body);
}

}  // namespace server
