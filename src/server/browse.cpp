// The folder browser the owner picks a folder to share from: one level of folders at a time,
// starting at the drives. It is not limited to the shares: the owner may look at every folder
// this user can read.
#include <algorithm>

#include "paths/paths.h"
#include "server/admin.h"
#include "server/answers.h"
#include "server/items.h"
#include "server/messages.h"
#include "sys/dir.h"
#include "sys/volume.h"
#include "util/text.h"

namespace server {

namespace {

using util::json::Value;

Value entriesValue(const std::vector<Place>& entries) {
  Value out = Value::array();
  for (const Place& e : entries) out.push_back({{"name", e.name}, {"path", e.path}});
  return out;
}

// Whether a folder of a listing is offered: a plain folder, not a link or junction (it leads
// somewhere the owner would reach on its own), not the file service's reserved names or the
// system's "$" folders, and a name the answer can carry.
bool offered(const sys::FileInfo& e) {
  return e.isDir && !e.isLink && !isHiddenTop(e.name) && !e.name.starts_with('$') &&
         util::ValidUTF8(e.name);
}

}  // namespace

std::vector<Place> places() {
  std::vector<Place> out;
  for (std::string& root : sys::DriveRoots()) {
    // "D:" for "D:\"; natively the root alone, "/".
    std::string name = paths::VolumeName(root);
    out.push_back({name.empty() ? root : std::move(name), std::move(root)});
  }
  return out;
}

std::vector<Place> AdminModule::startPlaces() const {
  const auto& given = core_.options().places;
  return given.empty() ? places() : given;
}

bool AdminModule::isPlace(std::string_view path) const {
  const std::string cleaned = util::ToLower(paths::CleanPath(path));
  return std::any_of(
      core_.options().places.begin(), core_.options().places.end(),
      [&](const Place& p) { return util::ToLower(paths::CleanPath(p.path)) == cleaned; });
}

std::vector<std::string> AdminModule::placePaths() const {
  std::vector<std::string> out;
  for (const Place& p : core_.options().places) out.push_back(p.path);
  return out;
}

void AdminModule::browse(http::ResponseWriter& w, http::Request& r) {
  const std::string asked = r.Query("path");
  if (asked.empty())
    return writeJSON(w, 200, Value{{"path", ""}, {"folders", entriesValue(startPlaces())}});
  // A NUL would end the name the system sees early, so it would list some other folder.
  if (asked.find('\0') != std::string::npos || !util::ValidUTF8(asked))
    return writeError(w, 400, msg::kNotFolder);
  auto folder = paths::Abs(asked);
  if (!folder) return writeError(w, 400, msg::kNotFolder);
  auto read = sys::ReadDirNames(*folder);
  if (!read) return writeErrorFor(w, read.error());

  struct Kept {
    std::string key;
    const sys::FileInfo* entry;
  };
  std::vector<Kept> kept;
  for (const sys::FileInfo& e : *read)
    if (offered(e)) kept.push_back({util::ToLower(e.name), &e});
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.key < b.key; });
  Value folders = Value::array();
  for (const Kept& k : kept)
    folders.push_back({{"name", k.entry->name}, {"path", paths::Join(*folder, {k.entry->name})}});

  // The way up from a volume's root or a place leads back to the starting list.
  std::string parent = paths::Dir(*folder);
  if (parent == *folder || isPlace(*folder)) parent.clear();
  writeJSON(w, 200, Value{{"path", *folder}, {"parent", parent}, {"folders", std::move(folders)}});
}

}  // namespace server
