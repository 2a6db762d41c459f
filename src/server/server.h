// The local HTTP service: one object holding everything a request needs, its route table, the
// request guard and the JSON conventions of every answer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "auth/token.h"
#include "config/config.h"
#include "http/http.h"
#include "paths/beneath.h"
#include "sys/error.h"
#include "sys/http_client.h"
#include "sys/signal.h"
#include "sys/stop.h"
#include "util/json.h"
#include "util/time.h"

namespace server {

// Start with Windows, switched from the settings page.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual util::Result<> Enable() = 0;
  virtual util::Result<> Disable() = 0;
  virtual util::Result<bool> Enabled() = 0;
};

// The caller's link, attached to the request by the token check; empty when there is none.
config::Link linkOf(const http::Request& r);

// One fetch of the backend's signing keys into the settings.
util::Result<> fetchKeys(sys::StopContext* stop, const sys::HttpClient& client,
                         config::Store& store);

// Whether the internet answers at all: a TCP connection to one of the probe addresses.
bool internetReachable();

// Binds the first free port of start .. start+9 on 127.0.0.1.
util::Result<http::Listener> Listen(int start);

// What a tree holds: files (neither folders nor link-like), folders below the start, and the
// files' bytes; `complete` is false when the time limit ended the walk.
struct Counted {
  std::int64_t files = 0;
  std::int64_t folders = 0;
  std::int64_t bytes = 0;
  bool complete = true;
};

// One cached usage count of a root.
struct UsageEntry;

// An item of a shared folder reached through held folders, each proven by its handle to lie
// inside the root: what an operation then does acts on what was checked.
struct Held {
  config::Root root;
  paths::Beneath beneath;
  sys::Folder folder;  // the folder that holds the item; the item itself when `name` is ""
  std::string name;    // the item's last element
  std::string rel;     // the item's id
  std::optional<sys::Opened> item;  // the item itself, links followed (holdItem only)
};

// One deleted item still held (recycle.h).
struct Recycled;

class Server {
 public:
  using Clock = std::function<util::Instant()>;

  Server(config::Store& store, std::string version, int port);

  void SetAutostart(std::shared_ptr<Autostart> a) { autostart_ = std::move(a); }
  void SetShow(std::function<void()> f) { show_ = std::move(f); }
  void SetQuit(std::function<void()> f) { quit_ = std::move(f); }
  void SetDevice(std::string device) { device_ = std::move(device); }
  void SetClockForTest(Clock now) { now_ = std::move(now); }

  // The route table, built once, behind the request guard.
  http::Handler Handler();

  int port() const { return port_; }
  std::string ownOrigin() const;
  bool isOwnOrigin(std::string_view origin) const;
  bool ownHost(std::string_view host) const;
  bool allowedOrigin(std::string_view origin) const;

  // Backend reachability: -1 not yet known, 0 no internet, 1 online, 2 backend down.
  void SetOnline(bool ok);
  int32_t online() const { return online_.load(); }
  void SetInternetUpForTest(std::function<bool()> f) { internetUp_ = std::move(f); }

  // Keeps the backend's signing keys fresh until `stop` stops: at once, then hourly, or after
  // 30 s when a fetch failed.
  void RefreshKeys(sys::StopContext& stop);

  // Asks the notice sender for a pass now; never waits.
  void wakeNotices() { notify_.Offer(); }
  sys::Signal& notify() { return notify_; }

  // The stored keys that are usable, in stored order.
  std::vector<auth::PublicKey> publicKeys() const;

  // Handlers, callable directly by tests.
  void status(http::ResponseWriter& w, http::Request& r);
  void link(http::ResponseWriter& w, http::Request& r);
  void roots(http::ResponseWriter& w, http::Request& r);
  void list(http::ResponseWriter& w, http::Request& r);
  void stat(http::ResponseWriter& w, http::Request& r);
  void readFile(http::ResponseWriter& w, http::Request& r);
  void writeFile(http::ResponseWriter& w, http::Request& r);
  void createFolder(http::ResponseWriter& w, http::Request& r);
  void rename(http::ResponseWriter& w, http::Request& r);
  void move(http::ResponseWriter& w, http::Request& r);
  void copy(http::ResponseWriter& w, http::Request& r);
  // Moves or copies the request's items into one folder; serves both routes above.
  void transfer(http::ResponseWriter& w, http::Request& r, bool moving);
  void remove(http::ResponseWriter& w, http::Request& r);
  void recycleList(http::ResponseWriter& w, http::Request& r);
  void recycleRestore(http::ResponseWriter& w, http::Request& r);
  void recyclePurge(http::ResponseWriter& w, http::Request& r);
  void search(http::ResponseWriter& w, http::Request& r);
  void usage(http::ResponseWriter& w, http::Request& r);

  // Counts the tree below `path` for at most `limit` by the service's clock.
  Counted count(const std::string& path, std::chrono::nanoseconds limit);
  // The root's count from the cache, from the count running for it, or from a new count.
  Counted countCached(const std::string& rootID, const std::string& path);

 private:
  http::Handler guard(http::Handler next);
  http::Handler authorized(http::Handler next);
  http::Handler notYet();

  config::Store& cfg_;
  std::string version_;
  Clock now_;
  int port_;
  // Forgets every finished usage count; counts still running stay for their waiters.
  void dropUsage();

  // The caller's root with that id; nothing for an unknown id or another link's root alike.
  std::optional<config::Root> rootFor(const http::Request& r, std::string_view id) const;
  // The root and the item's absolute path, proven to lie inside the root.
  util::Result<std::pair<config::Root, std::string>> resolve(const http::Request& r,
                                                             std::string_view rootID,
                                                             std::string_view rel) const;

  // The folder `rel` of the caller's root, held; with `bin` the recycle folder may be reached.
  util::Result<Held> holdFolder(const http::Request& r, std::string_view rootID,
                                std::string_view rel, bool bin = false) const;
  // The item `rel` (not the root), held by its folder; it exists and, links followed, lies inside.
  util::Result<Held> holdItem(const http::Request& r, std::string_view rootID,
                              std::string_view rel) const;
  // Moves the entry `name` of `folder` (the item `rel` of `root`) into the root's recycle folder
  // and lists it there.
  util::Result<Recycled> recycle(const config::Root& root, const sys::Folder& folder,
                                 const std::string& name, const std::string& rel);
  // Takes back the latest record `rec` of the root's bin and puts its item at `name` of `folder`.
  util::Result<> unrecycle(const config::Root& root, const Recycled& rec, const sys::Folder& folder,
                           const std::string& name);
  // Puts the item `source` at `name` of the held folder `dest`, where an item is: the new item is
  // made whole beside the old, the old goes to the recycle bin, then the new takes its name.
  util::Result<> replaceWith(const Held& dest, const std::string& name, const Held& source,
                             bool moving);
  // The lock of one root's recycle folder: changes of one bin never wait for another's.
  std::mutex& binLock(const std::string& rootID);

  std::mutex linkMu_;
  int linkFailures_ = 0;
  util::Instant linkLockedTo_{};
  std::mutex recycleMu_;  // guards binLocks_
  std::map<std::string, std::unique_ptr<std::mutex>> binLocks_;
  std::mutex usageMu_;
  std::map<std::string, std::shared_ptr<UsageEntry>> counts_;  // by root id, under usageMu_
  std::shared_ptr<Autostart> autostart_;
  std::function<void()> show_;
  std::function<void()> quit_;
  std::string device_;
  std::atomic<int32_t> online_{-1};
  std::function<bool()> internetUp_;
  sys::Signal notify_;
  std::unique_ptr<http::Mux> outer_, inner_;
};

// ---- JSON answers and errors ----

// The fixed error behind every message made by badRequest.
extern const util::Error errBadRequest;
// Asked for a shared folder the link does not have.
extern const util::Error errNoSharedFolder;

util::Error badRequest(std::string_view message);

void writeJSON(http::ResponseWriter& w, int status, const util::json::Value& value);
// An answer already written as JSON text, its final newline included.
void writeJSONText(http::ResponseWriter& w, int status, std::string text);
void writeJSON(http::ResponseWriter& w, int status, const nlohmann::json& value);
void fail(http::ResponseWriter& w, int status, std::string_view message);
void failErr(http::ResponseWriter& w, const util::Error& err);

// Reads at most 1 MiB of the body and returns its first JSON value.
util::Result<util::json::Value> readJSONValue(http::Request& r);

// Reads the body into `target` with the lenient reading; `target` provides
// `util::Result<> decodeJSON(const util::json::Value&, T&)`.
template <class T>
util::Result<> readJSON(http::Request& r, T& target) {
  auto v = readJSONValue(r);
  if (!v) return std::unexpected(v.error());
  return decodeJSON(*v, target);
}

}  // namespace server
