// The routes that change shared folders: uploading, creating folders, renaming, moving and copying.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "http/http.h"
#include "server/routes.h"
#include "server/service.h"

namespace server {

// Reads the whole body and hands it on in whole buffers of `buffer` bytes, only the last one
// shorter, however the connection splits the bytes. A failure of `write` is given as it is.
util::Result<> gatherBody(http::Body& body, size_t buffer,
                          const std::function<util::Result<>(const char* data, size_t n)>& write);

class ChangesModule : public Module {
 public:
  using Module::Module;
  void Register(Routes& routes);

  void writeFile(http::ResponseWriter& w, http::Request& r, const Caller& caller);
  void createFolder(http::ResponseWriter& w, http::Request& r, const Caller& caller);
  void rename(http::ResponseWriter& w, http::Request& r, const Caller& caller);
  void move(http::ResponseWriter& w, http::Request& r, const Caller& caller);
  void copy(http::ResponseWriter& w, http::Request& r, const Caller& caller);

 private:
  // Moves or copies the request's items into one folder; serves both routes above.
  void transfer(http::ResponseWriter& w, http::Request& r, const Caller& caller, bool moving);
  // Puts the item `source` at `name` of the held folder `dest`, where an item is: the new item is
  // made whole beside the old, the old goes to the recycle bin, then the new takes its name.
  util::Result<> replaceWith(const Held& dest, const std::string& name, const Held& source,
                             bool moving);
};

}  // namespace server
