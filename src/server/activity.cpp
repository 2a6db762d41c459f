/*
 * Keeps a bounded list of recent entries per link in memory and saves all lists as one JSON
 * object. Record and Clear change the lists under `mu_`, note the link in `changed_` and raise
 * `changes_`; Flush, called by Run at intervals, encodes just the noted links and joins their text
 * with the stored text of the others. `flushMu_` is taken before `mu_`, and the file is written
 * with `mu_` released, so recording does not wait for the disk.
 */
#include "server/activity.h"

#include <chrono>
#include <optional>

#include "sys/file_lock.h"
#include "sys/fs.h"
#include "sys/log.h"

namespace server {

namespace {

constexpr std::chrono::seconds kFlushEvery{1};

// Absent fields keep their defaults, but a time that does not parse rejects the entry, and with it
// the whole Load.
util::Result<ActivityEntry> decodeEntry(const util::json::Value& v) {
  ActivityEntry e;
  if (!v.is_object()) return util::Fail("an activity entry is not an object");
  std::string at;
  std::int64_t status = 0;
  for (const auto& [name, into] :
       std::initializer_list<std::pair<const char*, std::string*>>{{"at", &at},
                                                                   {"op", &e.op},
                                                                   {"root", &e.root},
                                                                   {"name", &e.name},
                                                                   {"toRoot", &e.toRoot},
                                                                   {"toPath", &e.toPath},
                                                                   {"message", &e.message}})
    if (v.contains(name))
      if (auto r = util::json::Decode(v[name], *into, name); !r) return std::unexpected(r.error());
  if (v.contains("paths"))
    if (auto r = util::json::Decode(v["paths"], e.paths, "paths"); !r)
      return std::unexpected(r.error());
  if (v.contains("status"))
    if (auto r = util::json::Decode(v["status"], status, "status"); !r)
      return std::unexpected(r.error());
  auto when = util::ParseRFC3339(at);
  if (!when) return util::Fail("an activity entry has no time");
  e.at = *when;
  e.status = static_cast<int>(status);
  return e;
}

}  // namespace

util::json::Value EncodeActivity(const ActivityEntry& e) {
  util::json::Value v = util::json::Value::object();
  v["at"] = util::FormatRFC3339(e.at);
  v["op"] = e.op;
  v["root"] = e.root;
  if (!e.paths.empty()) v["paths"] = e.paths;
  if (!e.name.empty()) v["name"] = e.name;
  if (!e.toRoot.empty()) v["toRoot"] = e.toRoot;
  // An entry with a `toRoot` carries `toPath` even when that is empty.
  if (!e.toPath.empty() || !e.toRoot.empty()) v["toPath"] = e.toPath;
  v["status"] = e.status;
  if (!e.message.empty()) v["message"] = e.message;
  return v;
}

util::Result<> Activity::Load() {
  if (path_.empty()) return {};
  auto text = sys::ReadFile(path_);
  if (!text) {
    if (sys::IsNotExist(text.error())) return {};
    return std::unexpected(text.error());
  }
  auto doc = util::json::ParseDocument(*text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return util::Fail(path_ + ": not an object");
  // Filled apart from `byLink_`, so a file that fails halfway leaves the lists in memory as they
  // were.
  std::map<std::string, std::deque<ActivityEntry>, std::less<>> read;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    if (!it.value().is_array()) return util::Fail(path_ + ": " + it.key() + " is not a list");
    auto& entries = read[it.key()];
    for (const util::json::Value& v : it.value()) {
      auto e = decodeEntry(v);
      if (!e)
        return std::unexpected(util::Error::Wrap(path_ + ": " + e.error().message(), e.error()));
      entries.push_back(std::move(*e));
      if (entries.size() > kPerLink) entries.pop_front();
    }
  }
  std::lock_guard lock(mu_);
  byLink_ = std::move(read);
  // Flush writes the file from `encoded_` alone, so each loaded link must be encoded once or the
  // next write would drop it. `changes_` stays as it is, because loading alone calls for no write.
  changed_.clear();
  for (const auto& [link, entries] : byLink_) changed_.insert(link);
  return {};
}

void Activity::Record(const std::string& linkID, ActivityEntry e) {
  std::lock_guard lock(mu_);
  auto& entries = byLink_[linkID];
  entries.push_back(std::move(e));
  if (entries.size() > kPerLink) entries.pop_front();
  changed_.insert(linkID);
  ++changes_;
}

std::vector<ActivityEntry> Activity::Recent(std::string_view linkID) const {
  std::lock_guard lock(mu_);
  auto it = byLink_.find(linkID);
  if (it == byLink_.end()) return {};
  return {it->second.rbegin(), it->second.rend()};
}

void Activity::Clear(std::string_view linkID) {
  std::lock_guard lock(mu_);
  auto it = byLink_.find(linkID);
  if (it == byLink_.end()) return;
  byLink_.erase(it);
  // A link noted here but absent from `byLink_` tells Flush to remove its encoded text.
  changed_.emplace(linkID);
  ++changes_;
}

util::Result<> Activity::Flush() {
  std::lock_guard turn(flushMu_);
  // Only a copy is taken under the lock: the requests that record go on while it is encoded.
  std::map<std::string, std::optional<std::deque<ActivityEntry>>> changed;
  std::uint64_t changes;
  {
    std::lock_guard lock(mu_);
    changes = changes_;
    // `written_` is the value of `changes_` that the last successful flush covered.
    if (changes == written_) return {};
    for (const std::string& link : changed_) {
      auto it = byLink_.find(link);
      changed[link] = it == byLink_.end() ? std::nullopt : std::optional(it->second);
    }
    changed_.clear();
  }
  try {
    for (auto& [link, entries] : changed) {
      if (!entries) {
        encoded_.erase(link);
        continue;
      }
      util::json::Value list = util::json::Value::array();
      for (const ActivityEntry& e : *entries) list.push_back(EncodeActivity(e));
      // Invalid UTF-8 is replaced rather than thrown on, so one odd file name cannot block the
      // saving of every list.
      encoded_[link] = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  } catch (const nlohmann::json::exception& e) {
    // Encoded again at the next write.
    std::lock_guard lock(mu_);
    // `changed_` was emptied above; without putting the links back, their changes would be missing
    // from later writes.
    for (const auto& [link, entries] : changed) changed_.insert(link);
    return util::Fail(std::string("activity: ") + e.what());
  }
  if (path_.empty()) {
    written_ = changes;
    return {};
  }
  std::string text = "{";
  for (const auto& [link, list] : encoded_) {
    if (text.size() > 1) text += ',';
    text += util::json::Value(link).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += ':';
    text += list;
  }
  text += '}';
  // `held` lives until the return, so the lock covers both the removal of leftover saves and the
  // write.
  auto held = sys::FileLock::Acquire(path_ + ".lock");
  if (!held) return std::unexpected(held.error());
  sys::RemoveLeftSaves(path_);
  if (auto r = sys::WriteFileAtomic(path_, text); !r) return r;
  // Set to the count taken with the copy, not the current one: if the copy was made at 5 and a
  // Record raises it to 6 meanwhile, the next Flush still sees a difference. A failed write
  // returns before this line, so the next Flush tries again from `encoded_`, even with `changed_`
  // empty.
  written_ = changes;
  return {};
}

void Activity::Run(sys::StopContext& stop) {
  for (;;) {
    // The result is acted on only after the flush, so what was recorded before the stop gets a
    // last attempt at being written.
    const bool stopped = stop.WaitFor(kFlushEvery);
    if (auto r = Flush(); !r) sys::Log("activity: " + r.error().message());
    if (stopped) return;
  }
}

}  // namespace server
