// Searching a shared folder by name and counting what it holds. Both walks are bounded in time;
// counts are cached per root, and requests that arrive while a count runs wait for it instead of
// walking again.
#include <algorithm>
#include <charconv>
#include <future>

#include "paths/paths.h"
#include "server/changes.h"
#include "server/files.h"
#include "server/server.h"
#include "sys/dir.h"
#include "sys/fileops.h"
#include "sys/volume.h"
#include "util/text.h"

namespace server {

namespace {

constexpr int kDefaultLimit = 200;
constexpr int kMaxLimit = 1000;
constexpr auto kSearchTime = std::chrono::seconds(8);
constexpr auto kCountTime = std::chrono::seconds(15);
constexpr auto kCacheLife = std::chrono::seconds(300);

enum class Step { kEnter, kSkip, kStop };

// Depth first, names in byte order, a folder before its content; link-like entries are shown to
// `visit` but never entered. Unreadable folders are passed over. False once `visit` stopped.
template <class Visit>
bool walkFolder(const std::string& dir, const std::string& id, Visit& visit, bool namesOnly) {
  auto entries = namesOnly ? sys::ReadDirNames(dir) : sys::ReadDir(dir);
  if (!entries) return true;
  std::sort(entries->begin(), entries->end(),
            [](const sys::FileInfo& a, const sys::FileInfo& b) { return a.name < b.name; });
  for (const sys::FileInfo& e : *entries) {
    const std::string child = childPath(id, e.name);
    const Step step = visit(child, e, dir);
    if (step == Step::kStop) return false;
    if (step == Step::kEnter && e.isDir && !e.isLink &&
        !walkFolder(paths::Join(dir, {e.name}), child, visit, namesOnly))
      return false;
  }
  return true;
}

// Walks below `start`, whose id is `id`; a start that is missing, not a folder or a link gives
// nothing.
template <class Visit>
void walk(const std::string& start, const std::string& id, Visit visit, bool namesOnly = false) {
  auto info = sys::StatNoFollow(start);
  if (!info || info->isLink || !info->isDir) return;
  walkFolder(start, id, visit, namesOnly);
}

// 1 to 1000 as decimal digits; anything else gives the default.
int searchLimit(std::string_view text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMaxLimit)
    return kDefaultLimit;
  return n;
}

}  // namespace

struct UsageEntry {
  // When the count finished; empty while it runs.
  std::optional<util::Instant> at;
  // Something may have changed while it ran: its waiters get it, later requests count again.
  bool stale = false;  // under usageMu_
  std::promise<void> finished;
  std::shared_future<void> done = finished.get_future().share();
  Counted c;
};

Counted Server::count(const std::string& path, std::chrono::nanoseconds limit) {
  const util::Instant deadline = now_() + limit;
  Counted c;
  walk(path, "", [&](const std::string& id, const sys::FileInfo& e, const std::string&) {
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
  });
  return c;
}

Counted Server::countCached(const std::string& rootID, const std::string& path) {
  std::shared_ptr<UsageEntry> entry;
  {
    std::unique_lock lock(usageMu_);
    if (auto it = counts_.find(rootID); it != counts_.end()) {
      std::shared_ptr<UsageEntry> found = it->second;
      if (!found->at || now_().Before(*found->at + kCacheLife)) {
        lock.unlock();
        found->done.wait();
        return found->c;
      }
    }
    entry = std::make_shared<UsageEntry>();
    counts_[rootID] = entry;
  }
  try {
    entry->c = count(path, kCountTime);
  } catch (...) {
    // Never leave waiters, present or future, on a count that will not finish.
    {
      std::lock_guard lock(usageMu_);
      if (auto it = counts_.find(rootID); it != counts_.end() && it->second == entry)
        counts_.erase(it);
    }
    entry->c.complete = false;
    entry->finished.set_value();
    throw;
  }
  {
    std::lock_guard lock(usageMu_);
    entry->at = now_();
    // Waiting requests still get a partial or stale count, later ones count again.
    if (auto it = counts_.find(rootID);
        (!entry->c.complete || entry->stale) && it != counts_.end() && it->second == entry)
      counts_.erase(it);
  }
  entry->finished.set_value();
  return entry->c;
}

void Server::dropUsage() {
  std::lock_guard lock(usageMu_);
  for (auto& [root, entry] : counts_)
    if (!entry->at) entry->stale = true;
  std::erase_if(counts_, [](const auto& kv) { return kv.second->at.has_value(); });
}

void Server::search(http::ResponseWriter& w, http::Request& r) {
  const std::string q = util::ToLower(util::TrimSpace(r.Query("q")));
  if (q.empty()) return failErr(w, badRequest("Type what to look for"));
  const int limit = searchLimit(r.Query("limit"));
  auto rel = cleanRel(r.Query("path"));
  if (!rel) return failErr(w, rel.error());
  auto held = holdFolder(r, r.Query("root"), *rel);
  // Nothing to search is found nowhere: a missing folder, or a file in its place.
  if (!held && (sys::IsNotExist(held.error()) || held.error().code() == std::errc::not_a_directory))
    return writeJSONText(w, 200, "{\"items\":[],\"truncated\":false}\n");
  if (!held) return failErr(w, held.error());

  const util::Instant deadline = now_() + kSearchTime;
  util::json::Value items = util::json::Value::array();
  int found = 0;
  bool truncated = false;
  // Names decide; only a match costs a status query for its size and time.
  walk(
      held->folder.path(), *rel,
      [&](const std::string& id, const sys::FileInfo& e, const std::string& dir) {
        if (e.isLink || isHiddenTop(id) || !util::ValidUTF8(e.name)) return Step::kSkip;
        if (util::ToLower(e.name).find(q) != std::string::npos) {
          if (auto full = sys::StatNoFollow(paths::Join(dir, {e.name}))) {
            full->name = e.name;
            items.push_back(entryFor(id, *full));
            ++found;
          }
        }
        if (found >= limit || deadline.Before(now_())) {
          truncated = true;
          return Step::kStop;
        }
        return Step::kEnter;
      },
      true);
  util::json::Value out = util::json::Value::object();
  out["items"] = std::move(items);
  out["truncated"] = truncated;
  writeJSON(w, 200, out);
}

void Server::usage(http::ResponseWriter& w, http::Request& r) {
  auto root = rootFor(r, r.Query("root"));
  if (!root) return failErr(w, errNoSharedFolder);
  const sys::Space space = sys::DriveSpace(root->Path);
  nlohmann::json out;
  out["freeBytes"] = space.free;
  out["totalBytes"] = space.total;
  if (sys::IsDriveRoot(root->Path)) {
    // A whole drive is never walked: its figures alone say how full it is.
    out["complete"] = space.total > 0;
    out["drive"] = true;
    out["files"] = 0;
    out["folders"] = 0;
    out["usedBytes"] = space.total >= space.free ? space.total - space.free : 0;
  } else {
    const Counted c = countCached(root->ID, root->Path);
    out["complete"] = c.complete;
    out["files"] = c.files;
    out["folders"] = c.folders;
    out["usedBytes"] = c.bytes;
  }
  writeJSON(w, 200, out);
}

}  // namespace server
