#include "server/server.h"

#include "util/text.h"

namespace server {

util::Result<http::Listener> Listen(int start) {
  std::optional<util::Error> last;
  for (int p = start; p < start + 10; ++p) {
    auto l = http::Listener::Bind("127.0.0.1", p);
    if (l) return l;
    last = l.error();
  }
  return std::unexpected(util::Error::Wrap(
      "no free port from " + std::to_string(start) + ": " + last->message(), *last));
}

Server::Server(config::Store& store, std::string version, int port)
    : cfg_(store),
      version_(std::move(version)),
      now_(util::Instant::Now),
      port_(port),
      internetUp_(internetReachable) {}

http::Handler Server::notYet() {
  return [](http::ResponseWriter& w, http::Request&) { fail(w, 501, "not yet"); };
}

http::Handler Server::Handler() {
  outer_ = std::make_unique<http::Mux>();
  inner_ = std::make_unique<http::Mux>();
  auto self = [this](void (Server::*h)(http::ResponseWriter&, http::Request&)) {
    return [this, h](http::ResponseWriter& w, http::Request& r) { (this->*h)(w, r); };
  };

  outer_->Handle("GET /{$}", notYet());
  outer_->Handle("GET /v1/status", self(&Server::status));
  outer_->Handle("POST /v1/link", self(&Server::link));
  outer_->Handle("GET /admin/enter", notYet());
  outer_->Handle("POST /admin/show", notYet());
  outer_->Handle("POST /admin/quit", notYet());
  for (const char* admin : {"GET /admin/state", "GET /admin/browse", "GET /admin/size",
                            "POST /admin/roots", "POST /admin/roots/remove", "POST /admin/unlink",
                            "POST /admin/autostart", "POST /admin/lang", "POST /admin/code"})
    outer_->Handle(admin, notYet());

  inner_->Handle("GET /v1/roots", self(&Server::roots));
  inner_->Handle("GET /v1/list", self(&Server::list));
  inner_->Handle("GET /v1/stat", self(&Server::stat));
  inner_->Handle("GET /v1/file", self(&Server::readFile));
  inner_->Handle("PUT /v1/file", self(&Server::writeFile));
  inner_->Handle("POST /v1/folder", self(&Server::createFolder));
  inner_->Handle("POST /v1/rename", self(&Server::rename));
  inner_->Handle("POST /v1/move", self(&Server::move));
  inner_->Handle("POST /v1/copy", self(&Server::copy));
  inner_->Handle("POST /v1/delete", self(&Server::remove));
  inner_->Handle("GET /v1/recycle", self(&Server::recycleList));
  inner_->Handle("POST /v1/recycle/restore", self(&Server::recycleRestore));
  inner_->Handle("POST /v1/recycle/purge", self(&Server::recyclePurge));
  inner_->Handle("GET /v1/search", self(&Server::search));
  inner_->Handle("GET /v1/usage", self(&Server::usage));

  http::Handler tokenRoutes = authorized(inner_->AsHandler());
  for (const char* path :
       {"/v1/roots", "/v1/list", "/v1/stat", "/v1/file", "/v1/folder", "/v1/rename", "/v1/move",
        "/v1/copy", "/v1/delete", "/v1/recycle", "/v1/recycle/", "/v1/search", "/v1/usage"})
    outer_->Handle(path, tokenRoutes);

  return guard(outer_->AsHandler());
}

// ---- request guard ----

std::string Server::ownOrigin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

bool Server::isOwnOrigin(std::string_view origin) const {
  const std::string p = std::to_string(port_);
  return util::EqualFold(origin, "http://127.0.0.1:" + p) ||
         util::EqualFold(origin, "http://localhost:" + p);
}

bool Server::ownHost(std::string_view host) const {
  const std::string p = std::to_string(port_);
  for (const std::string& own : {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p})
    if (util::EqualFold(host, own)) return true;
  return false;
}

bool Server::allowedOrigin(std::string_view origin) const {
  config::Data d = cfg_.Get();
  for (const std::string& o : d.AllowedOrigins)
    if (util::EqualFold(util::TrimRight(o, '/'), origin)) return true;
  return false;
}

http::Handler Server::guard(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    if (!ownHost(r.Host())) return fail(w, 421, "This helper answers only on its own address");
    const std::string origin = r.header.Get("Origin");
    if (!origin.empty() && !isOwnOrigin(origin)) {
      if (!allowedOrigin(origin)) return fail(w, 403, "This page may not use Orvane Connect");
      w.Header().Set("Access-Control-Allow-Origin", origin);
      w.Header().Add("Vary", "Origin");
      w.Header().Set("Access-Control-Expose-Headers",
                     "Content-Length, Content-Range, Content-Disposition");
    }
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

// ---- status ----

void Server::status(http::ResponseWriter& w, http::Request&) {
  config::Data d = cfg_.Get();
  nlohmann::json body = {{"helperId", d.HelperID},
                         {"keys", !publicKeys().empty()},
                         {"linked", !d.Links.empty()},
                         {"version", version_}};
  writeJSON(w, 200, body);
}

}  // namespace server
