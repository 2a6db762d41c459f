// The one route table of the service. Each module registers its own routes on it; a route that
// needs an access token says so in its one registration, and its handler gets the caller.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http.h"
#include "server/service.h"

namespace server {

class Routes {
 public:
  using TokenHandler =
      std::function<void(http::ResponseWriter&, http::Request&, const Caller& caller)>;
  // The token check in front of every token route: it answers a request its token does not
  // admit itself, and hands the others to `next` with their caller.
  using Gate = std::function<void(http::ResponseWriter&, http::Request&,
                                  const std::function<void(const Caller&)>& next)>;

  // A route for every request that passed the guard ("GET /p", "/p", "/p/", "GET /{$}").
  void Open(std::string_view pattern, http::Handler h);
  // A route for the holders of an access token ("METHOD /p").
  void Token(std::string_view pattern, TokenHandler h);

  // The same for a method of a module.
  template <class Module, class Method>
  void Open(std::string_view pattern, Module* module, Method method) {
    Open(pattern,
         [module, method](http::ResponseWriter& w, http::Request& r) { (module->*method)(w, r); });
  }
  template <class Module, class Method>
  void Token(std::string_view pattern, Module* module, Method method) {
    Token(pattern, [module, method](http::ResponseWriter& w, http::Request& r, const Caller& c) {
      (module->*method)(w, r, c);
    });
  }

  // The table, built once. A token path is checked for its token before its method, so a request
  // without one learns nothing of the route; the paths below a token path that holds other token
  // paths need a token too.
  http::Handler Build(Gate gate) &&;

 private:
  struct TokenRoute {
    std::string method, path;
    TokenHandler handler;
  };
  std::vector<std::pair<std::string, http::Handler>> open_;
  std::vector<TokenRoute> token_;
};

// A part of the service: it registers its own routes on the table and works on the shared core.
class Module {
 public:
  explicit Module(Service& core) : core_(core) {}

 protected:
  Service& core_;
};

}  // namespace server
