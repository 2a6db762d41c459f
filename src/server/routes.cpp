/*
 * Collects route registrations and turns them into one handler. Open routes go to the mux as they
 * are; token routes are grouped by path, so that one gate stands before all methods of a path and
 * the method is looked at only after it.
 */
#include "server/routes.h"

#include <map>
#include <memory>

namespace server {

namespace {

using Methods = std::map<std::string, Routes::TokenHandler, std::less<>>;

// The handler of the request's method, GET's for HEAD; 405 with the methods there are otherwise.
void dispatch(const Methods& methods, http::ResponseWriter& w, http::Request& r,
              const Caller& caller) {
  auto it = methods.find(r.method);
  if (it == methods.end() && r.method == "HEAD") it = methods.find("GET");
  if (it != methods.end()) return it->second(w, r, caller);
  std::string allow;
  for (const auto& [method, handler] : methods) {
    allow += (allow.empty() ? "" : ", ") + method;
    // A GET handler also serves HEAD, so Allow names both.
    if (method == "GET") allow += ", HEAD";
  }
  w.Header().Set("Allow", allow);
  http::Error(w, "Method Not Allowed", 405);
}

}  // namespace

void Routes::Open(std::string_view pattern, http::Handler h) {
  open_.emplace_back(std::string(pattern), std::move(h));
}

void Routes::Token(std::string_view pattern, TokenHandler h) {
  // The pattern must hold a space: without one, the whole text would become both method and path.
  const size_t space = pattern.find(' ');
  token_.push_back({std::string(pattern.substr(0, space)), std::string(pattern.substr(space + 1)),
                    std::move(h)});
}

http::Handler Routes::Build(Gate gate) && {
  auto mux = std::make_shared<http::Mux>();
  for (auto& [pattern, handler] : open_) mux->Handle(pattern, std::move(handler));
  std::map<std::string, Methods> paths;
  for (TokenRoute& route : token_)
    paths[route.path].emplace(route.method, std::move(route.handler));
  for (auto& [path, handlers] : paths) {
    auto methods = std::make_shared<const Methods>(std::move(handlers));
    mux->Handle(path, [gate, methods](http::ResponseWriter& w, http::Request& r) {
      gate(w, r, [&](const Caller& caller) { dispatch(*methods, w, r, caller); });
    });
    // Keys are sorted, so the first one not below "/v1/recycle/" shows whether any path lies under
    // it, such as "/v1/recycle/restore". Handlers were moved out above, but the keys remain
    // usable.
    const std::string below = path + "/";
    if (paths.lower_bound(below) != paths.end() &&
        paths.lower_bound(below)->first.starts_with(below))
      mux->Handle(below, [gate](http::ResponseWriter& w, http::Request& r) {
        gate(w, r, [&](const Caller&) { http::NotFound(w); });
      });
  }
  return [mux](http::ResponseWriter& w, http::Request& r) { mux->Serve(w, r); };
}

}  // namespace server
