// Counting what a shared folder holds, bounded in time, with one cached count per root: requests
// that arrive while a count runs wait for it instead of walking again, and every change made
// through the service forgets the counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/time.h"

namespace server {

using Clock = std::function<util::Instant()>;

// What a tree holds: files (neither folders nor link-like), folders below the start, and the
// files' bytes; `complete` is false when the time limit ended the walk.
struct Counted {
  std::int64_t files = 0;
  std::int64_t folders = 0;
  std::int64_t bytes = 0;
  bool complete = true;
};

class UsageCache {
 public:
  // `waiting` is called before a request waits for a count that is already running.
  UsageCache(const Clock& now, const std::function<void(const std::string& rootID)>& waiting)
      : now_(now), waiting_(waiting) {}

  // Counts the tree below `path` until `deadline` by the service's clock.
  Counted count(const std::string& path, util::Instant deadline) const;
  // The root's count from the cache, from the count running for it, or from a new count.
  Counted cached(const std::string& rootID, const std::string& path);
  // Forgets every finished count; counts still running stay for their waiters, but are not kept.
  void forget();

 private:
  struct Entry;

  const Clock& now_;
  const std::function<void(const std::string&)>& waiting_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>> counts_;  // by root id, under mu_
};

}  // namespace server
