/*
 * Stands between the token routes and the linked accounts. gate turns an access token into the
 * Caller a route receives: it verifies the token with the backend's keys, finds the link for its
 * account and workspace, and then calls next. link creates such a link from a token of the "link"
 * kind that carries the code, and saves it in the store where gate looks it up. Linking attempts
 * share one failure count and one lock-out time, both guarded by mu_.
 */
#include "server/link.h"

#include "server/answers.h"
#include "sys/log.h"
#include "util/text.h"

namespace server {

namespace {

constexpr std::string_view kSignIn = "Sign in to Orvane to use this helper";

// 71 gives "1z": 71 % 36 is 35, the digit "z", and the 1 that is left goes in front. The body runs
// at least once, so 0 gives "0" and not an empty string.
std::string base36(unsigned long long n) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    n /= 36;
  } while (n);
  return out;
}

}  // namespace

void LinkModule::Register(Routes& routes) {
  routes.Open("POST /v1/link", this, &LinkModule::link);
}

void LinkModule::gate(http::ResponseWriter& w, http::Request& r,
                      const std::function<void(const Caller&)>& next) const {
  const std::string header = r.header.Get("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!header.starts_with(kBearer)) return writeError(w, 401, kSignIn);
  auto claims = tokens_.Verify(std::string_view(header).substr(kBearer.size()), core_.publicKeys(),
                               "access", core_.now().wall);
  if (!claims) return writeError(w, 401, kSignIn);
  auto link = core_.store().LinkFor(claims->Sub, claims->Ws);
  if (!link)
    return writeError(w, 409, "This helper is not linked to your account in this workspace yet");
  // Every method but GET and HEAD counts as a change, whether or not the route then succeeds.
  const bool changes = r.method != "GET" && r.method != "HEAD";
  if (changes) core_.usage().forget();
  next(Caller{std::move(*link)});
  // A count that started while the change was under way must not be kept either.
  if (changes) core_.usage().forget();
}

void LinkModule::link(http::ResponseWriter& w, http::Request& r) {
  // The body is read before the lock: a client that sends it slowly holds up only itself.
  std::string token;
  const bool read = readMembers(r, {{"token", &token}}).has_value();
  std::lock_guard lock(mu_);
  const util::Instant now = core_.now();
  // Comes before the check of the body, so during the lock-out even a malformed request gets 429.
  // Neither of these two refusals adds to failures_.
  if (now.Before(lockedTo_))
    return writeError(w, 429, "Too many wrong codes. Wait a minute and try again");
  if (!read) return writeError(w, 400, "Send the link token");

  config::Store& store = core_.store();
  auto claims = auth::Verify(token, *core_.publicKeys(), "link", now.wall);
  // The store is asked about the code only when the token has verified.
  if (!claims || !store.UseLinkCode(claims->Code, now)) {
    // The count is not kept per account, so failures of different callers add up. The fifth in a
    // row sets it back to 0 and shuts linking for 60 seconds, after which five more tries are
    // open.
    if (++failures_ >= 5) {
      failures_ = 0;
      lockedTo_ = now + std::chrono::seconds(60);
    }
    return writeError(w, 401,
                      "The code is wrong or has expired. Use the code shown in the helper now");
  }
  failures_ = 0;
  if (store.LinkFor(claims->Sub, claims->Ws))
    return writeError(w, 409, "This account's workspace is already linked to this helper");

  config::Link l;
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.wall.time_since_epoch()).count();
  l.ID = !claims->Lid.empty() ? claims->Lid : "l_" + base36(static_cast<unsigned long long>(nanos));
  l.OwnerID = claims->Sub;
  l.Workspace = claims->Ws;
  l.AccountName = claims->Name;
  l.Email = claims->Email;
  l.WorkspaceName = claims->WsName;
  l.Secret = claims->Lsec;
  l.LinkedAt = util::Time::FromSys(now.wall);
  if (auto added = store.AddLink(l); !added) {
    sys::Log("link: " + added.error().message());
    return writeError(w, 500, "The link could not be saved");
  }
  core_.wakeNotices();
  writeJSON(w, 200, nlohmann::json{{"helperId", store.Snapshot()->HelperID}, {"linked", true}});
}

}  // namespace server
