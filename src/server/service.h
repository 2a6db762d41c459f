// What the service's modules share: the settings, the clock, the signing keys, the backend's
// reachability, the recycle bins, the usage counts, and the way every file route reaches an item
// of the caller's shared folders. Each module gets it by reference; nothing in it is replaced
// once the route table is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/token.h"
#include "config/config.h"
#include "paths/beneath.h"
#include "server/activity.h"
#include "server/bin.h"
#include "server/sessions.h"
#include "server/usage.h"
#include "sys/error.h"
#include "sys/folder.h"
#include "sys/http_client.h"
#include "sys/signal.h"
#include "sys/stop.h"
#include "sys/volume.h"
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

// Whether the internet answers at all: a TCP connection to one of the probe addresses.
bool internetReachable();

// One fetch of the backend's signing keys into the settings.
util::Result<> fetchKeys(sys::StopContext* stop, const sys::HttpClient& client,
                         config::Store& store);

// A named starting point of the folder browser, and a folder of its answers.
struct Place {
  std::string name;
  std::string path;
};

// A published version newer than the running one.
struct Release {
  std::string version;
  std::string url;
};

// Places where a test can step into the work, each called on the thread doing it.
struct Hooks {
  // With the bin lock of the root held, before its bin changes.
  std::function<void(const std::string& rootID)> binChange{};
  // Before a request waits for the usage count already running for the root.
  std::function<void(const std::string& rootID)> countWait{};
  // After the backend's reachability was set.
  std::function<void(std::int32_t online)> online{};
};

// Everything the service is given before its route table is built; none of it changes after.
struct Options {
  // The desktop's part: bring up the settings window, end the program, start with the computer.
  // An empty one is a part this program does not have. `show` and `quit` hand their work to the
  // program and return at once: a request that asks for them does not wait for the window or
  // for the stop.
  std::function<void()> show{};
  std::function<void()> quit{};
  // Told when the owner paused or resumed sharing, on the page or from the icon, so the icon can
  // say so. On the thread that made the change.
  std::function<void(bool paused)> pauseChanged{};
  // Whether what the accounts do is recorded; off only to measure what the record costs.
  bool recordActivity = true;
  std::shared_ptr<Autostart> autostart{};
  // Where the folder browser starts when the drives are not the right starting points; the
  // desktop has none.
  std::vector<Place> places{};
  // The size of the volume that holds a path and the space left on it for this user.
  std::function<sys::Space(const std::string& path)> driveSpace = sys::DriveSpace;
  // What runs the service: "" on the desktop, "phone" when an app embeds it there.
  std::string device{};
  // The system's preferred languages, asked when the owner chose none; empty asks the system.
  std::function<std::vector<std::string>()> languages{};
  // The service's clock; tests move it by hand.
  Clock now = util::Instant::Now;
  // Asked when the backend did not answer: is it the internet or the backend that is down?
  std::function<bool()> internetUp = internetReachable;
  Hooks hooks{};
};

// What the token check learned: the link of the account the token belongs to. Every token route's
// handler gets it; a handler never sees a request without one.
struct Caller {
  config::Link link;
};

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

class Service {
 public:
  Service(config::Store& store, std::string version, int port, Options options);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  config::Store& store() const { return store_; }
  const std::string& version() const { return version_; }
  int port() const { return port_; }
  const Options& options() const { return options_; }
  util::Instant now() const { return options_.now(); }

  // The service's own page: "http://127.0.0.1:<port>" as it listens.
  std::string ownOrigin() const;
  // The own page in either of its spellings (127.0.0.1 or localhost), any letter case.
  bool isOwnOrigin(std::string_view origin) const;
  // A fresh address that lets the owner in: a one-time entry code, never the admin secret.
  std::string AdminURL();
  // Pauses or resumes sharing, kept across restarts, and tells whoever listens.
  util::Result<> SetPaused(bool paused);
  // The owner's entry codes and browser sessions.
  Sessions& sessions() { return sessions_; }
  // What each linked account did here.
  Activity& activity() { return activity_; }

  // The newest published version when it is newer than this one.
  std::optional<Release> update() const;
  void SetUpdate(std::optional<Release> release);

  // The stored keys that are usable, in stored order: parsed once per version of the settings.
  auth::KeySet publicKeys() const;

  // Backend reachability: -1 not yet known, 0 no internet, 1 online, 2 backend down.
  void SetOnline(bool ok);
  std::int32_t online() const { return online_.load(); }
  // Keeps the backend's signing keys fresh until `stop` stops: at once, then hourly, or after
  // 30 s when a fetch failed.
  void RefreshKeys(sys::StopContext& stop);

  // Delivers the queued notices until `stop` stops: at once, on every wake-up, and every 60 s.
  void RunNotices(sys::StopContext& stop);
  // Asks the notice sender for a pass now; never waits, and wake-ups made before the pass starts
  // make one pass.
  void wakeNotices() { notify_.Offer(); }
  sys::Signal& notify() { return notify_; }
  // One pass over the queued notices: each one the backend takes, or can never take, leaves the
  // queue.
  void sendNotices(sys::StopContext* stop, const sys::HttpClient& client);
  // One notice to the backend; true when it is done with.
  bool sendNotice(sys::StopContext* stop, const sys::HttpClient& client, std::string_view apiBase,
                  std::string_view helperID, const config::Notice& notice);

  // Keeps `update()` current from the version file at `versionURL` until `stop` stops: at once,
  // then every 12 hours.
  void CheckUpdates(sys::StopContext& stop, const std::string& versionURL,
                    const std::string& platform);
  // One reading of the version file; a failed one leaves the known release as it was.
  void checkUpdate(sys::StopContext* stop, const sys::HttpClient& client,
                   const std::string& versionURL, const std::string& platform);

  Bins& bins() { return bins_; }
  UsageCache& usage() { return usage_; }

  // The caller's root with that id; nothing for an unknown id or another link's root alike.
  std::optional<config::Root> rootFor(const Caller& caller, std::string_view id) const;
  // The root and the item's absolute path, proven by name to lie inside the root.
  util::Result<std::pair<config::Root, std::string>> resolve(const Caller& caller,
                                                             std::string_view rootID,
                                                             std::string_view rel) const;
  // The folder `rel` of the caller's root, held; with `bin` the recycle folder may be reached.
  util::Result<Held> holdFolder(const Caller& caller, std::string_view rootID, std::string_view rel,
                                bool bin = false) const;
  // The item `rel` (not the root), held by its folder; it exists and, links followed, lies inside.
  util::Result<Held> holdItem(const Caller& caller, std::string_view rootID,
                              std::string_view rel) const;

 private:
  // Runs `holdIt` on the caller's root; where it fails, the check by name decides the answer.
  template <class Hold>
  util::Result<Held> holdChecked(const Caller& caller, std::string_view rootID,
                                 std::string_view rel, Hold holdIt) const;

  config::Store& store_;
  const std::string version_;
  const int port_;
  const Options options_;
  std::atomic<std::int32_t> online_{-1};
  mutable std::mutex keysMu_;
  mutable std::shared_ptr<const config::Data> keysFrom_;  // under keysMu_
  mutable auth::KeySet keys_;                             // under keysMu_
  mutable std::mutex updateMu_;
  std::optional<Release> update_;  // under updateMu_
  sys::Signal notify_;
  Bins bins_;
  UsageCache usage_;
  Sessions sessions_;
  Activity activity_;
};

}  // namespace server
