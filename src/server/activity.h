// What each linked account did on this PC: its changes and downloads, how each one ended, kept
// for the owner to read. Recording only adds to memory, so no request waits for the disk; a task
// writes the file about once a second, whole and under a lock like the settings, so a program
// that is killed loses at most the last second and never the file.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "sys/stop.h"
#include "util/json.h"
#include "util/time.h"

namespace server {

struct ActivityEntry {
  util::Time at;
  // "upload", "folder", "rename", "move", "copy", "delete", "restore", "purge" or "download".
  std::string op;
  std::string root;
  std::vector<std::string> paths;  // the items, or the recycle bin's ids for restore and purge
  std::string name;                // a new name: of an upload, a folder, a rename, a transfer
  std::string toRoot, toPath;      // where a move or copy went
  int status = 0;                  // the answer's status: 2xx when it was done
  std::string message;             // the answer's message when it was refused or failed
  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
};

util::json::Value EncodeActivity(const ActivityEntry& e);

class Activity {
 public:
  // The newest entries kept for each account.
  static constexpr size_t kPerLink = 1000;

  // Kept in the file at `path`; with "" only in memory.
  explicit Activity(std::string path) : path_(std::move(path)) {}

  // Reads what the file holds; a missing file is an empty record. A file that does not read is
  // left as it is, and set aside at the next write.
  util::Result<> Load();
  void Record(const std::string& linkID, ActivityEntry e);
  // The account's entries, newest first.
  std::vector<ActivityEntry> Recent(std::string_view linkID) const;
  void Clear(std::string_view linkID);
  // Writes the record when it changed since the last write.
  util::Result<> Flush();
  // Writes about every second until `stop` stops, then once more.
  void Run(sys::StopContext& stop);

 private:
  const std::string path_;
  mutable std::mutex mu_;
  std::map<std::string, std::deque<ActivityEntry>, std::less<>> byLink_;  // under mu_
  std::set<std::string, std::less<>> changed_;  // the links changed since the last write; under mu_
  std::uint64_t changes_ = 0;                   // under mu_
  std::mutex flushMu_;                          // one write at a time, taken before mu_
  std::uint64_t written_ = 0;                   // the changes the file holds; under flushMu_
  // Each link's entries as the file spells them, so that a write encodes only the links that
  // changed; under flushMu_.
  std::map<std::string, std::string, std::less<>> encoded_;
};

}  // namespace server
