// The shared folders of the caller's link, and how file answers name and describe items.
#include <filesystem>

#include "server/server.h"
#include "sys/fs.h"

namespace server {

void Server::roots(http::ResponseWriter& w, http::Request& r) {
  const config::Link link = linkOf(r);
  nlohmann::json list = nlohmann::json::array();
  for (const config::Root& root : cfg_.Get().Roots) {
    if (root.LinkID != link.ID) continue;
    std::error_code ec;
    const bool available = std::filesystem::exists(sys::ToPath(root.Path), ec) && !ec;
    list.push_back({{"available", available}, {"id", root.ID}, {"name", root.Name}, {"path", root.Path}});
  }
  writeJSON(w, 200, nlohmann::json{{"roots", list}});
}

}  // namespace server
