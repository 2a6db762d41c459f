#include "server/running.h"

#include <thread>

#include "http/dial.h"
#include "http/http.h"
#include "util/json.h"
#include "util/text.h"

namespace server {
namespace {

constexpr std::chrono::milliseconds kStatusTimeout{700};
constexpr std::chrono::seconds kAdminTimeout{3};
constexpr int kFreeChecks = 50;
constexpr std::chrono::milliseconds kFreeInterval{100};

}  // namespace

std::optional<RunningCopy> Running(config::Store& store) {
  const config::Data d = store.Get();
  for (int p = static_cast<int>(d.Port); p < static_cast<int>(d.Port) + 10; ++p) {
    // A program of another user that reports this identity is not a copy of this installation:
    // it would otherwise be sent the owner's key.
    http::LocalRequest status;
    status.target = "/v1/status";
    status.timeout = kStatusTimeout;
    status.mineOnly = true;
    auto answer = http::AskLocal(p, status);
    if (!answer) continue;
    // An answer that is not the expected record leaves the members empty, whatever its status.
    auto v = util::json::ParseFirst(answer->body);
    std::string helperID, version;
    if (v && v->is_object()) {
      for (const auto& [name, value] : v->items()) {
        if (!value.is_string()) continue;
        if (util::EqualFold(name, "helperId")) helperID = value.get<std::string>();
        if (util::EqualFold(name, "version")) version = value.get<std::string>();
      }
    }
    if (!helperID.empty() && helperID == d.HelperID) return RunningCopy{p, version};
  }
  return std::nullopt;
}

bool PostAdmin(config::Store& store, int port, const std::string& route) {
  auto answer = http::AskLocal(port, {.method = "POST",
                                      .target = route,
                                      .headers = {{"X-Admin-Key", store.Get().AdminSecret}},
                                      .timeout = kAdminTimeout,
                                      .mineOnly = true});
  return answer && answer->status == 204;
}

std::optional<std::string> EntryURL(config::Store& store, int port) {
  auto answer = http::AskLocal(port, {.method = "POST",
                                      .target = "/admin/entry",
                                      .headers = {{"X-Admin-Key", store.Get().AdminSecret}},
                                      .timeout = kAdminTimeout,
                                      .mineOnly = true});
  if (!answer || answer->status != 200) return std::nullopt;
  auto v = util::json::ParseDocument(answer->body);
  if (!v || !v->is_object() || !(*v)["url"].is_string()) return std::nullopt;
  // Only an address of that copy is opened, whatever else the answer says.
  std::string url = (*v)["url"].get<std::string>();
  if (!url.starts_with("http://127.0.0.1:" + std::to_string(port) + "/admin/enter?k="))
    return std::nullopt;
  return url;
}

bool QuitRunning(config::Store& store, int port) {
  if (!PostAdmin(store, port, "/admin/quit")) return false;
  for (int i = 0; i < kFreeChecks; ++i) {
    if (i > 0) std::this_thread::sleep_for(kFreeInterval);
    if (http::Listener::Bind("127.0.0.1", port)) return true;
  }
  return false;
}

}  // namespace server
