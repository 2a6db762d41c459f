// The local HTTP service: the shared service object, its modules, and the one route table they
// register on, built once behind the request guard.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "config/config.h"
#include "http/http.h"
#include "server/admin.h"
#include "server/changes.h"
#include "server/files.h"
#include "server/link.h"
#include "server/page.h"
#include "server/recycle.h"
#include "server/search.h"
#include "server/service.h"
#include "server/status.h"
#include "sys/signal.h"
#include "sys/stop.h"

namespace server {

// Binds the first free port of start .. start+9 on 127.0.0.1.
util::Result<http::Listener> Listen(int start);

class Server {
 public:
  Server(config::Store& store, std::string version, int port, Options options = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The route table behind the request guard: the same table every time, valid while the
  // server lives.
  http::Handler Handler() const { return handler_; }

  int port() const { return core_.port(); }
  // A fresh one-time address that lets the owner into the settings page.
  std::string AdminURL() { return core_.AdminURL(); }
  // Whether sharing is paused, and the switch the page and the icon both use.
  bool Paused() const { return core_.store().Snapshot()->Paused; }
  util::Result<> SetPaused(bool paused) { return core_.SetPaused(paused); }

  // Backend reachability: -1 not yet known, 0 no internet, 1 online, 2 backend down.
  void SetOnline(bool ok) { core_.SetOnline(ok); }
  std::int32_t online() const { return core_.online(); }
  // What the update check found: a newer published version, or nothing.
  void SetUpdate(std::optional<Release> release) { core_.SetUpdate(std::move(release)); }
  // Keeps the backend's signing keys fresh until `stop` stops.
  void RefreshKeys(sys::StopContext& stop) { core_.RefreshKeys(stop); }
  // Delivers the queued notices to the backend until `stop` stops.
  void RunNotices(sys::StopContext& stop) { core_.RunNotices(stop); }
  // Writes what the accounts did to its file about once a second until `stop` stops.
  void RunActivity(sys::StopContext& stop) { core_.activity().Run(stop); }
  // Wakes the notice sender.
  sys::Signal& notify() { return core_.notify(); }
  // Keeps the newest published release current until `stop` stops.
  void CheckUpdates(sys::StopContext& stop, const std::string& versionURL,
                    const std::string& platform) {
    core_.CheckUpdates(stop, versionURL, platform);
  }

  // Counts the tree below `path` for at most `limit` by the service's clock.
  Counted count(const std::string& path, std::chrono::nanoseconds limit);
  // The root's count from the cache, from the count running for it, or from a new count.
  Counted countCached(const std::string& rootID, const std::string& path);

 private:
  Service core_;
  StatusModule status_{core_};
  LinkModule link_{core_};
  FilesModule files_{core_};
  ChangesModule changes_{core_};
  RecycleModule recycle_{core_};
  SearchModule search_{core_};
  AdminModule admin_{core_};
  PageModule page_{core_, admin_};
  http::Handler handler_;
};

}  // namespace server
