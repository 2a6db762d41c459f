// The backend's signing keys, kept fresh in the settings, and the backend's reachability that
// each fetch reports.
#include <build_config.h>

#include "http/dial.h"
#include "server/service.h"
#include "sys/log.h"
#include "util/json.h"
#include "util/text.h"

namespace server {

// keysMu_ guards keys_ and keysFrom_, which belong together: the set and the snapshot it was
// parsed from. The set handed out is shared and const, so a caller can go on using it after a
// later call has put another in its place.
auth::KeySet Service::publicKeys() const {
  auto settings = store_.Snapshot();
  std::lock_guard lock(keysMu_);
  // Every change of the settings makes a new snapshot, so the same one has the same keys; while
  // the keys stay as they were, the set stays the same object.
  if (settings == keysFrom_) return keys_;
  std::vector<auth::PublicKey> keys;
  for (const std::string& text : settings->PublicKeys)
    if (auto k = auth::ParsePublicKey(text)) keys.push_back(*k);
  if (!keys_ || *keys_ != keys) keys_ = std::make_shared<const std::vector<auth::PublicKey>>(keys);
  keysFrom_ = std::move(settings);
  return keys_;
}

// Replaces the stored list as a whole with the fetched one. A failed request, an unexpected shape
// or an empty result returns before the Update, so the keys stored earlier stay in force.
util::Result<> fetchKeys(sys::StopContext* stop, const sys::HttpClient& client,
                         config::Store& store) {
  sys::HttpRequest req;
  req.url = util::TrimRight(store.Snapshot()->APIBase, '/') + "/desk-port/keys";
  auto res = client.Do(req, stop);
  if (!res) return std::unexpected(res.error());
  if (res->status != 200) return util::Fail("backend answered " + std::to_string(res->status));
  auto doc = util::json::ParseFirst(res->body);
  if (!doc) return std::unexpected(doc.error());
  // {"data": {"keys": [...]}}, other members ignored, names in any case.
  std::vector<std::string> texts;
  // Goes through all members instead of stopping at a match, so if an object holds both "keys" and
  // "Keys", the later one in iteration order wins.
  auto member = [](const util::json::Value& v, std::string_view name) -> const util::json::Value* {
    const util::json::Value* found = nullptr;
    if (v.is_object())
      for (auto it = v.begin(); it != v.end(); ++it)
        if (util::FoldName(it.key()) == name) found = &it.value();
    return found;
  };
  // A null answer passes here and, like one without "data" or "keys", ends below as "no usable
  // key".
  if (!doc->is_object() && !doc->is_null())
    return std::unexpected(util::json::TypeError(*doc, "answer", "object"));
  if (const auto* data = member(*doc, "data")) {
    if (!data->is_object() && !data->is_null())
      return std::unexpected(util::json::TypeError(*data, "data", "object"));
    if (const auto* keys = member(*data, "keys"))
      if (auto r = util::json::Decode(*keys, texts, "keys"); !r) return r;
  }
  std::vector<std::string> kept;
  for (const std::string& t : texts)
    if (auth::ParsePublicKey(t)) kept.push_back(t);
  if (kept.empty()) return util::Fail("the backend sent no usable key");
  return store.Update([&](config::Data& d) -> util::Result<> {
    d.PublicKeys.assign(kept);
    return {};
  });
}

void Service::RefreshKeys(sys::StopContext& stop) {
  const sys::HttpClient client(std::chrono::seconds(15));
  for (;;) {
    auto r = fetchKeys(&stop, client, store_);
    // Checked before the result is used, since a fetch cut off by the stop says nothing about the
    // backend.
    if (stop.Stopped()) return;
    if (!r) sys::Log("public keys: " + r.error().message());
    SetOnline(r.has_value());
    // The next fetch comes an hour after a success, but half a minute after a failure.
    if (stop.WaitFor(r ? std::chrono::seconds(3600) : std::chrono::seconds(30))) return;
  }
}

void Service::SetOnline(bool ok) {
  // 1 stands for ok, 2 for a failure while internetUp still says yes, 0 for neither. internetUp is
  // not asked when ok is true.
  const std::int32_t value = ok ? 1 : options_.internetUp() ? 2 : 0;
  online_.store(value);
  if (options_.hooks.online) options_.hooks.online(value);
}

bool internetReachable() {
  std::string_view probes = build::kProbes;
  while (!probes.empty()) {
    size_t comma = probes.find(',');
    // The list "a:1, ,b:2" is tried as "a:1" and then "b:2": spaces are trimmed and empty entries
    // skipped. The first probe that connects ends the search.
    std::string probe = util::TrimSpace(probes.substr(0, comma));
    probes = comma == std::string_view::npos ? std::string_view{} : probes.substr(comma + 1);
    if (!probe.empty() && http::Dial(probe, std::chrono::seconds(3))) return true;
  }
  return false;
}

}  // namespace server
