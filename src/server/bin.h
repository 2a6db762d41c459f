// The recycle folder of each shared folder, the manifest that remembers where its items came
// from, and the lock of each root's bin.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "paths/beneath.h"
#include "sys/error.h"
#include "sys/folder.h"
#include "util/json.h"
#include "util/time.h"

namespace server {

inline constexpr std::string_view kRecycleDir = ".orvane-helper-recycle";

// Whether a name spells the recycle folder: in any letter case, and with the trailing dots and
// spaces that Windows drops from a name.
bool isRecycleName(std::string_view name);

// Whether an existing item is the recycle folder or lies inside it, however its path spells it
// (a Windows short name reaches it too).
bool insideRecycle(const std::string& rootPath, const std::string& itemPath);

// One deleted item still held.
struct Recycled {
  std::string id;
  std::string name;
  std::string from;
  std::string type;
  std::int64_t size = 0;
  util::Time deletedAt;
};

// The recycle folder inside the root's folder.
std::string recycleDir(const std::string& rootPath);

// The records of the root's manifest; none when there is no manifest yet. The manifest is only
// ever replaced whole, so it reads whole without the bin's lock.
util::Result<std::vector<Recycled>> readManifest(const std::string& rootPath);

// Replaces the manifest with `records` in one rename, making the hidden recycle folder first.
util::Result<> writeManifest(const paths::Beneath& root, const std::vector<Recycled>& records);

// The records as a JSON array, members in the manifest's order.
util::json::Value recordsJSON(const std::vector<Recycled>& records);

// The manifest's text: an array of records with two-space indentation, "[]" when empty.
std::string manifestText(const std::vector<Recycled>& records);

// A new id for a deleted item: 16 lower-case hexadecimal digits.
std::string randomID();

// Removes the bin's folder of an item once its item left it; one that still holds something stays.
void dropIdFolder(const paths::Beneath& root, const std::string& id);

// The bins of every root. Changes of one root's bin take that root's lock, so they never wait for
// another root's; reading a manifest takes none.
class Bins {
 public:
  // `changing` is called with a root's lock held, before its bin changes.
  explicit Bins(const std::function<void(const std::string& rootID)>& changing)
      : changing_(changing) {}

  // The held lock of one root's bin, for a change of it.
  std::unique_lock<std::mutex> lock(const std::string& rootID);

  // Moves the entry `name` of `folder` (the item `rel` of `root`) into the root's bin and lists it
  // there as deleted at `at`.
  util::Result<Recycled> recycle(const config::Root& root, const sys::Folder& folder,
                                 const std::string& name, const std::string& rel, util::Time at);
  // Takes back the latest record `rec` of the root's bin and puts its item at `name` of `folder`.
  util::Result<> unrecycle(const config::Root& root, const Recycled& rec, const sys::Folder& folder,
                           const std::string& name);

 private:
  const std::function<void(const std::string&)>& changing_;
  std::mutex mu_;  // guards locks_
  std::map<std::string, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace server
