#include "server/admin.h"

#include "server/answers.h"

namespace server {

void AdminModule::Register(Routes& routes) {
  for (const char* route :
       {"POST /admin/show", "POST /admin/quit", "GET /admin/state", "GET /admin/browse",
        "GET /admin/size", "POST /admin/roots", "POST /admin/roots/remove", "POST /admin/unlink",
        "POST /admin/autostart", "POST /admin/lang", "POST /admin/code"})
    routes.Open(route, writeNotYet);
}

}  // namespace server
