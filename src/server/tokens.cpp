// Access tokens on file routes, the signing keys behind them, and linking an account.
#include <build_config.h>

#include "http/dial.h"
#include "server/server.h"
#include "sys/log.h"
#include "util/text.h"

namespace server {

// Parses the stored texts on each call, so keys saved by fetchKeys count from the next call on.
// Texts that do not parse are skipped, and the result may be empty.
std::vector<auth::PublicKey> Server::publicKeys() const {
  std::vector<auth::PublicKey> keys;
  for (const std::string& text : cfg_.Get().PublicKeys)
    if (auto k = auth::ParsePublicKey(text)) keys.push_back(*k);
  return keys;
}

// Reads back the link that authorized left in the request's context. The pointer form of any_cast
// gives null instead of throwing, so a request that never passed authorized yields an empty Link.
config::Link linkOf(const http::Request& r) {
  if (const auto* l = std::any_cast<config::Link>(&r.context)) return *l;
  return {};
}

// Lets a request through only with a verified "access" token whose account and workspace are
// linked here. A missing or bad token gives 401, a good one without a link 409, so a client can
// tell signing in from linking.
http::Handler Server::authorized(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const std::string header = r.header.Get("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (!header.starts_with(kBearer)) return fail(w, 401, "Sign in to Orvane to use this helper");
    auto claims = auth::Verify(std::string_view(header).substr(kBearer.size()), publicKeys(),
                               "access", now_().wall);
    if (!claims) return fail(w, 401, "Sign in to Orvane to use this helper");
    auto link = cfg_.LinkFor(claims->Sub, claims->Ws);
    if (!link)
      return fail(w, 409, "This helper is not linked to your account in this workspace yet");
    const bool changes = r.method != "GET";
    // Every method but GET counts as a change, HEAD included. Refused requests have returned by
    // now and leave the usage alone.
    if (changes) dropUsage();
    r.context = *link;
    next(w, r);
    // A count that started while the change was under way must not be kept either.
    if (changes) dropUsage();
  };
}

namespace {

struct LinkRequest {
  std::string token;
};

util::Result<> decodeJSON(const util::json::Value& v, LinkRequest& req) {
  if (auto r = util::json::ExpectObject(v, "link request"); !r) return r;
  if (v.is_null()) return {};
  // Key names match without regard to case, a later match overwrites an earlier one, and other
  // members are ignored.
  for (auto it = v.begin(); it != v.end(); ++it)
    if (util::FoldName(it.key()) == "token")
      if (auto r = util::json::Decode(it.value(), req.token, "token"); !r) return r;
  return {};
}

// Puts each digit in front of the last: 71 gives 'z' (35), then '1', so "1z". The do loop makes 0
// come out as "0".
std::string base36(unsigned long long n) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    n /= 36;
  } while (n);
  return out;
}

}  // namespace

void Server::link(http::ResponseWriter& w, http::Request& r) {
  // The body is read before the lock: a client that sends it slowly holds up only itself.
  LinkRequest req;
  const bool read = readJSON(r, req).has_value();
  // Held to the end, so that two requests for the same account and workspace cannot both find no
  // link and each add one. It also guards the failure count and the lockout.
  std::lock_guard lock(linkMu_);
  const util::Instant now = now_();
  if (now.Before(linkLockedTo_))
    return fail(w, 429, "Too many wrong codes. Wait a minute and try again");
  // An unreadable body does not count as a wrong code.
  if (!read) return fail(w, 400, "Send the link token");

  auto claims = auth::Verify(req.token, publicKeys(), "link", now.wall);
  // The code is tried only if the token verifies. Either failure counts: the fifth without a
  // success between sets the count back to 0 and refuses all linking for 60 seconds, whoever asks.
  if (!claims || !cfg_.UseLinkCode(claims->Code, now)) {
    if (++linkFailures_ >= 5) {
      linkFailures_ = 0;
      linkLockedTo_ = now + std::chrono::seconds(60);
    }
    return fail(w, 401, "The code is wrong or has expired. Use the code shown in the helper now");
  }
  linkFailures_ = 0;
  if (cfg_.LinkFor(claims->Sub, claims->Ws))
    return fail(w, 409, "This account's workspace is already linked to this helper");

  config::Link l;
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.wall.time_since_epoch()).count();
  // The token's own id wins; otherwise the clock's nanoseconds make one.
  l.ID = !claims->Lid.empty() ? claims->Lid : "l_" + base36(static_cast<unsigned long long>(nanos));
  l.OwnerID = claims->Sub;
  l.Workspace = claims->Ws;
  l.AccountName = claims->Name;
  l.Email = claims->Email;
  l.WorkspaceName = claims->WsName;
  l.Secret = claims->Lsec;
  l.LinkedAt = util::Time::FromSys(now.wall);
  if (!cfg_.AddLink(l)) return fail(w, 500, "The link could not be saved");
  wakeNotices();
  writeJSON(w, 200, nlohmann::json{{"helperId", cfg_.Get().HelperID}, {"linked", true}});
}

// ---- signing keys ----

util::Result<> fetchKeys(sys::StopContext* stop, const sys::HttpClient& client,
                         config::Store& store) {
  sys::HttpRequest req;
  req.url = util::TrimRight(store.Get().APIBase, '/') + "/desk-port/keys";
  auto res = client.Do(req, stop);
  if (!res) return std::unexpected(res.error());
  if (res->status != 200) return util::Fail("backend answered " + std::to_string(res->status));
  auto doc = util::json::ParseFirst(res->body);
  if (!doc) return std::unexpected(doc.error());
  // {"data": {"keys": [...]}}, other members ignored, names in any case.
  std::vector<std::string> texts;
  auto member = [](const util::json::Value& v, std::string_view name) -> const util::json::Value* {
    const util::json::Value* found = nullptr;
    if (v.is_object())
      for (auto it = v.begin(); it != v.end(); ++it)
        if (util::FoldName(it.key()) == name) found = &it.value();
    return found;
  };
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
  // Failing before the update leaves the earlier keys in place.
  if (kept.empty()) return util::Fail("the backend sent no usable key");
  return store.Update([&](config::Data& d) -> util::Result<> {
    // The whole list is replaced, so a key the backend no longer sends is dropped.
    d.PublicKeys.assign(kept);
    return {};
  });
}

// Runs until stopped, fetching again an hour after a success and 30 seconds after a failure.
void Server::RefreshKeys(sys::StopContext& stop) {
  const sys::HttpClient client(std::chrono::seconds(15));
  for (;;) {
    auto r = fetchKeys(&stop, client, cfg_);
    // A stop can cut the fetch short; returning here keeps that from being logged or taken as
    // offline.
    if (stop.Stopped()) return;
    if (!r) sys::Log("public keys: " + r.error().message());
    SetOnline(r.has_value());
    if (stop.WaitFor(r ? std::chrono::seconds(3600) : std::chrono::seconds(30))) return;
  }
}

// ---- online state ----

void Server::SetOnline(bool ok) {
  if (ok) {
    online_.store(1);
    return;
  }
  // 2 when internetUp_ still reports a connection, 0 when it does not. It is asked only after a
  // failure.
  online_.store(internetUp_() ? 2 : 0);
}

// Tries the comma-separated probes in order until one connects; each dial is given 3 seconds, so a
// longer list can mean a longer wait. From "a:1, b:2" the first round takes "a:1" and leaves "
// b:2", trimmed in the next. An empty list gives false.
bool internetReachable() {
  std::string_view probes = build::kProbes;
  while (!probes.empty()) {
    size_t comma = probes.find(',');
    std::string probe = util::TrimSpace(probes.substr(0, comma));
    probes = comma == std::string_view::npos ? std::string_view{} : probes.substr(comma + 1);
    if (!probe.empty() && http::Dial(probe, std::chrono::seconds(3))) return true;
  }
  return false;
}

}  // namespace server
