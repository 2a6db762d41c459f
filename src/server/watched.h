// What stands between the token check and a route that changes a share or reads a file from it:
// a share that is view only refuses every change before the route looks at paths or ids, and
// what the account did, and how it ended, goes into its activity record.
#pragma once

#include <string_view>

#include "server/routes.h"
#include "server/service.h"

namespace server {

enum class Op { kUpload, kFolder, kRename, kMove, kCopy, kDelete, kRestore, kPurge, kDownload };

// The name the activity record gives an operation.
std::string_view OpName(Op op);

Routes::TokenHandler watched(Service& core, Op op, Routes::TokenHandler handler);

template <class Module, class Method>
Routes::TokenHandler watched(Service& core, Op op, Module* module, Method method) {
  return watched(core, op,
                 [module, method](http::ResponseWriter& w, http::Request& r, const Caller& c) {
                   (module->*method)(w, r, c);
                 });
}

}  // namespace server
