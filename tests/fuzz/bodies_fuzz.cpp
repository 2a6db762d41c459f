// The bodies of every route that reads one, from the owner's session (admin routes, with the
// page's own origin) or the linked account's token (file routes). The first byte picks the route.
#include <cstdint>
#include <cstdlib>

#include "fixture.h"

namespace {

constexpr const char* kRoutes[] = {
    "/admin/roots", "/admin/roots/remove", "/admin/unlink",     "/admin/lang",
    "/admin/code",  "/admin/autostart",    "/admin/show",       "/v1/link",
    "/v1/folder",   "/v1/rename",          "/v1/move",          "/v1/copy",
    "/v1/delete",   "/v1/recycle/restore", "/v1/recycle/purge",
};

fuzzing::Service& service() {
  static fuzzing::Service* s = new fuzzing::Service;
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  service();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzing::Service& s = service();
  s.reset();
  const std::string route = kRoutes[data[0] % std::size(kRoutes)];
  fuzzing::StringBody body(s.expand(fuzzing::bytes(data + 1, size - 1)));
  http::Request r = fuzzing::makeRequest("POST", route, &body);
  r.header.Add("Host", "127.0.0.1:47613");
  r.header.Add("Origin", "http://127.0.0.1:47613");
  r.header.Add("Content-Type", "application/json");
  r.header.Add("X-Orvane-Session", s.expand("@ADMIN@"));
  r.header.Add("Authorization", s.expand("Bearer @TOKEN@"));
  fuzzing::Recorder w;
  s.handler()(w, r);
  if (w.status < 200 || w.status > 599) std::abort();
  return 0;
}
