#include "server/page.h"

#include "server/answers.h"

namespace server {

void PageModule::Register(Routes& routes) {
  routes.Open("GET /{$}", writeNotYet);
  routes.Open("GET /admin/enter", writeNotYet);
}

}  // namespace server
