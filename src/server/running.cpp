#include "server/running.h"

#include <thread>

#include "sys/peer.h"
#include "sys/process.h"
#include "util/json.h"
#include "util/text.h"

namespace server {
namespace {

constexpr std::chrono::milliseconds kStatusTimeout{700};
constexpr std::chrono::seconds kAdminTimeout{3};
constexpr std::chrono::milliseconds kFreeInterval{100};
constexpr int kPorts = 10;

}  // namespace

Probe SystemProbe() {
  return {.listening = sys::LoopbackListeners, .ask = http::AskLocal};
}

std::optional<RunningCopy> Running(config::Store& store, const Probe& probe) {
  const config::Data d = store.Get();
  const int first = static_cast<int>(d.Port);
  std::vector<int> ports;
  if (auto listening = probe.listening(first, kPorts))
    ports = std::move(*listening);
  else
    for (int p = first; p < first + kPorts; ++p) ports.push_back(p);
  for (int p : ports) {
    // A program of another user that reports this identity is not a copy of this installation:
    // it would otherwise be sent the owner's key.
    http::LocalRequest status;
    status.target = "/v1/status";
    status.timeout = kStatusTimeout;
    status.mineOnly = true;
    status.peerProcess = true;
    auto answer = probe.ask(p, status);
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
    if (!helperID.empty() && helperID == d.HelperID) return RunningCopy{p, version, answer->peer};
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

bool QuitRunning(config::Store& store, int port, std::chrono::milliseconds wait) {
  auto answer = http::AskLocal(port, {.method = "POST",
                                      .target = "/admin/quit",
                                      .headers = {{"X-Admin-Key", store.Get().AdminSecret}},
                                      .timeout = kAdminTimeout,
                                      .mineOnly = true,
                                      .peerProcess = true});
  if (!answer || answer->status != 204) return false;
  // Its listener closes first and its requests in progress finish after that: the copy is gone
  // only when its process is.
  if (answer->peer) return sys::WaitForExit(*answer->peer, wait);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto listening = sys::LoopbackListeners(port, 1);
    if (listening && listening->empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kFreeInterval);
  }
}

}  // namespace server
