#include "server/usage.h"

#include <future>
#include <optional>

#include "server/items.h"
#include "server/walk.h"
#include "sys/log.h"

namespace server {

namespace {

constexpr auto kCountTime = std::chrono::seconds(15);
constexpr auto kCacheLife = std::chrono::seconds(300);

}  // namespace

struct UsageCache::Entry {
  // When the count finished; empty while it runs.
  std::optional<util::Instant> at;
  // Something may have changed while it ran: its waiters get it, later requests count again.
  bool stale = false;  // under mu_
  std::promise<void> finished;
  std::shared_future<void> done = finished.get_future().share();
  Counted c;
};

Counted UsageCache::count(const std::string& path, util::Instant deadline) const {
  Counted c;
  // Sizes come with the listings, read by the walk's threads; only the sums are made here.
  walk(
      path, "",
      [&](const std::string& id, const sys::FileInfo& e, const sys::WalkDir&) {
        if (e.isLink || isHiddenTop(id)) return Step::kSkip;
        if (e.isDir) {
          ++c.folders;
        } else {
          ++c.files;
          c.bytes += static_cast<std::int64_t>(e.size);
        }
        if (deadline.Before(now_())) {
          c.complete = false;
          return Step::kStop;
        }
        return Step::kEnter;
      },
      true);
  return c;
}

Counted UsageCache::cached(const std::string& rootID, const std::string& path) {
  std::shared_ptr<Entry> entry;
  {
    std::unique_lock lock(mu_);
    if (auto it = counts_.find(rootID); it != counts_.end()) {
      std::shared_ptr<Entry> found = it->second;
      const bool running = !found->at;
      if (running || now_().Before(*found->at + kCacheLife)) {
        lock.unlock();
        if (running && waiting_) waiting_(rootID);
        found->done.wait();
        return found->c;
      }
    }
    entry = std::make_shared<Entry>();
    counts_[rootID] = entry;
  }
  try {
    entry->c = count(path, now_() + kCountTime);
  } catch (...) {
    sys::Log("usage: the count of " + path + " broke off");
    // Never leave waiters, present or future, on a count that will not finish.
    {
      std::lock_guard lock(mu_);
      if (auto it = counts_.find(rootID); it != counts_.end() && it->second == entry)
        counts_.erase(it);
    }
    entry->c.complete = false;
    entry->finished.set_value();
    throw;
  }
  {
    std::lock_guard lock(mu_);
    entry->at = now_();
    // Waiting requests still get a partial or stale count, later ones count again.
    if (auto it = counts_.find(rootID);
        (!entry->c.complete || entry->stale) && it != counts_.end() && it->second == entry)
      counts_.erase(it);
  }
  entry->finished.set_value();
  return entry->c;
}

void UsageCache::forget() {
  std::lock_guard lock(mu_);
  for (auto& [root, entry] : counts_)
    if (!entry->at) entry->stale = true;
  std::erase_if(counts_, [](const auto& kv) { return kv.second->at.has_value(); });
}

}  // namespace server
