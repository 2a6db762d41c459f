// Getting into the owner's pages as the owner does: the program makes a one-time address, and
// the browser follows it.
#pragma once

#include <string>

#include "server/server.h"
#include "support.h"

namespace testing_support {

// Spends a fresh entry code of `srv`: the session's cookie value and the key the page sends.
inline server::Session EnterAsOwner(server::Server& srv) {
  const std::string url = srv.AdminURL();
  StringBody body("");
  auto r = MakeRequest("GET", url.substr(url.find("/admin/enter")), &body,
                       {{"Host", "127.0.0.1:" + std::to_string(srv.port())}});
  Recorder w;
  srv.Handler()(w, r);
  EXPECT_EQ(w.status, 303);
  const std::string cookie = w.header.Get("Set-Cookie");
  const std::string location = w.header.Get("Location");
  const size_t eq = cookie.find('='), semi = cookie.find(';');
  if (eq == std::string::npos || semi == std::string::npos || !location.starts_with("/#s="))
    return {};
  return {cookie.substr(eq + 1, semi - eq - 1), location.substr(4)};
}

}  // namespace testing_support
