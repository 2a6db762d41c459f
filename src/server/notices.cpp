// The notice sender: delivers the queued notices to the backend until it has taken each one. The
// queue lives in the settings file, so a backend that is down for hours, or a restart in between,
// loses nothing; a notice leaves the queue only once the backend answered for it.
#include "server/service.h"

#include "sys/log.h"
#include "util/json.h"
#include "util/text.h"

namespace server {

namespace {

// Between passes when nothing wakes the sender: what failed is tried again after this.
constexpr auto kNoticeTick = std::chrono::seconds(60);
constexpr auto kNoticeTimeout = std::chrono::seconds(15);

}  // namespace

void Service::RunNotices(sys::StopContext& stop) {
  const sys::HttpClient client(kNoticeTimeout);
  auto tick = std::chrono::steady_clock::now() + kNoticeTick;
  for (;;) {
    sendNotices(&stop, client);
    if (stop.Stopped()) return;
    // A tick that fell inside a long pass is not made up: the next one follows a period later.
    const auto now = std::chrono::steady_clock::now();
    if (tick <= now) tick = now + kNoticeTick;
    const bool woken = notify_.WaitFor(tick - now, stop);
    if (stop.Stopped()) return;
    if (!woken) tick += kNoticeTick;
  }
}

void Service::sendNotices(sys::StopContext* stop, const sys::HttpClient& client) {
  // A copy: notices queued while the pass runs wait for the next one.
  const auto settings = store_.Snapshot();
  if (settings->APIBase.empty()) return;
  for (const config::Notice& n : settings->Pending) {
    if (stop && stop->Stopped()) return;
    if (!sendNotice(stop, client, settings->APIBase, settings->HelperID, n)) continue;
    // Should the drop not be saved, the notice goes again next pass: the backend takes a repeat,
    // but never hears of a lost one.
    (void)store_.DropNotice(n);
  }
}

bool Service::sendNotice(sys::StopContext* stop, const sys::HttpClient& client,
                         std::string_view apiBase, std::string_view helperID,
                         const config::Notice& n) {
  // Members in name order, all four always there: the backend reads exactly this.
  util::json::Value body = util::json::Value::object();
  body["helperId"] = helperID;
  body["linkId"] = n.LinkID;
  body["rootId"] = n.RootID;
  body["secret"] = n.Secret;

  sys::HttpRequest req;
  req.method = "POST";
  req.url = util::TrimRight(apiBase, '/') + "/desk-port/" + n.Kind;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = util::json::Compact(body);
  req.statusOnly = true;
  auto res = client.Do(req, stop);
  if (!res) {
    // An address that can never be sent to would block the queue for good.
    if (res.error().Is(sys::ErrBadURL)) return true;
    // Cut by the stop: nothing was learnt about the backend, and the probes would hold the stop
    // up for seconds.
    if (stop && stop->Stopped()) return false;
    SetOnline(false);
    return false;
  }
  SetOnline(res->status < 500);
  if (res->status >= 300 && res->status < 400)
    sys::Log("notice: the backend answered " + std::to_string(res->status) +
             " and was not followed; the notice stays queued");
  return res->status < 300 || res->status == 403 || res->status == 404;
}

}  // namespace server
