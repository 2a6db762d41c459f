/*
 * Moves deleted items into a hidden recycle folder inside the shared folder and back out again.
 * Each item lies in a folder of its own, named by a random id, and one manifest lists the records
 * that tell where it came from. Recycling writes the record first and then moves the item;
 * restoring moves the item first and then drops the record. Both hold the shared folder's lock
 * while they read, change and rewrite the manifest, so two changes cannot overwrite each other's
 * list.
 */
#include "server/bin.h"

#include "paths/final.h"
#include "paths/paths.h"
#include "server/answers.h"
#include "server/tree.h"
#include "sys/fs.h"
#include "sys/log.h"
#include "sys/random.h"
#include "sys/volume.h"
#include "util/json.h"
#include "util/text.h"

namespace server {

namespace {

constexpr std::string_view kManifest = "manifest.json";

util::json::Value recordJSON(const Recycled& rec) {
  util::json::Value v = util::json::Value::object();
  v["id"] = rec.id;
  v["name"] = rec.name;
  v["from"] = rec.from;
  v["type"] = rec.type;
  v["size"] = rec.size;
  v["deletedAt"] = util::FormatRFC3339(rec.deletedAt);
  return v;
}

// Anything but an object is refused here, since decodeMembers would take it for an empty record.
// Missing members keep their defaults, a missing time included, but a time that does not parse
// fails the record.
util::Result<Recycled> recordFrom(const util::json::Value& v) {
  if (!v.is_object()) return util::Fail("manifest: a record is not an object");
  Recycled rec;
  std::string deletedAt;
  if (auto ok = decodeMembers(v, {{"id", &rec.id},
                                  {"name", &rec.name},
                                  {"from", &rec.from},
                                  {"type", &rec.type},
                                  {"size", &rec.size},
                                  {"deletedAt", &deletedAt}});
      !ok)
    return std::unexpected(ok.error());
  if (!deletedAt.empty()) {
    auto t = util::ParseRFC3339(deletedAt);
    if (!t) return util::Fail("manifest: cannot read " + deletedAt + " as a time");
    rec.deletedAt = *t;
  }
  return rec;
}

}  // namespace

// Windows ignores trailing dots and spaces and the case of letters in a name, so the bin's name
// with ". " after it, or in capitals, would open the same folder. Both are evened out before
// comparing.
bool isRecycleName(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return util::EqualFold(name, kRecycleDir);
}

// Compares where both paths really lead, so a detour through a link is seen too. False is also the
// answer when either path cannot be resolved.
bool insideRecycle(const std::string& rootPath, const std::string& itemPath) {
  auto bin = paths::finalPath(recycleDir(rootPath));
  auto item = paths::finalPath(itemPath);
  return bin && item && paths::Within(*bin, *item);
}

std::string recycleDir(const std::string& rootPath) {
  return paths::Join(rootPath, {std::string(kRecycleDir)});
}

std::string randomID() {
  return sys::RandomHex(8);
}

util::json::Value recordsJSON(const std::vector<Recycled>& records) {
  util::json::Value list = util::json::Value::array();
  for (const Recycled& rec : records) list.push_back(recordJSON(rec));
  return list;
}

// Indented by two spaces, with letters beyond ASCII kept as they are. A file name that is not
// valid UTF-8 gets replacement characters; with the library's default handling, dump would throw
// instead.
std::string manifestText(const std::vector<Recycled>& records) {
  return recordsJSON(records).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only a missing file counts as an empty bin. Any other failure, even one bad record, fails the
// whole reading, so a caller stops before it could write a shorter list over records it did not
// understand.
util::Result<std::vector<Recycled>> readManifest(const std::string& rootPath) {
  const std::string file = paths::Join(recycleDir(rootPath), {std::string(kManifest)});
  auto text = sys::ReadFile(file);
  if (!text) {
    if (sys::IsNotExist(text.error())) return std::vector<Recycled>{};
    return std::unexpected(text.error());
  }
  auto doc = util::json::ParseDocument(*text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_array()) return util::Fail("manifest: not a list of records");
  std::vector<Recycled> out;
  for (const util::json::Value& v : *doc) {
    auto rec = recordFrom(v);
    if (!rec) return std::unexpected(rec.error());
    out.push_back(std::move(*rec));
  }
  return out;
}

// The caller must hold the root's lock. The bin folder is made here when it is not there yet.
util::Result<> writeManifest(const paths::Beneath& root, const std::vector<Recycled>& records) {
  auto bin = makeFoldersBeneath(root, {std::string(kRecycleDir)});
  if (!bin) return std::unexpected(bin.error());
  sys::MarkHidden(bin->path());
  // Every change of the bin runs under its lock, so what a killed process left goes now.
  const std::string file = bin->PathOf(std::string(kManifest));
  sys::RemoveLeftSaves(file);
  // Replaced in one rename, so the old list stays whole until the new one is in place.
  return sys::WriteFileAtomic(file, manifestText(records));
}

// Tidying up must not change the outcome of the delete or restore it belongs to, so failures are
// at most logged. A folder already gone is no failure.
void dropIdFolder(const paths::Beneath& root, const std::string& id) {
  if (auto bin = root.root().Child(std::string(kRecycleDir)))
    if (auto gone = bin->Remove(id);
        !gone && !sys::IsNotExist(gone.error()) && !sys::IsExist(gone.error()))
      sys::Log("recycle: " + gone.error().message());
}

// Returns the held lock, which the caller must keep for as long as it works on the bin. mu_ guards
// only the lookup and is released before the wait, so a long change in one shared folder does not
// hold up the others. The mutex sits behind a pointer, so its address stays the same as the map
// grows.
std::unique_lock<std::mutex> Bins::lock(const std::string& rootID) {
  std::mutex* m;
  {
    std::lock_guard guard(mu_);
    auto& slot = locks_[rootID];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  std::unique_lock held(*m);
  // Runs with the root's lock held: a callback that asked for the same lock would block forever,
  // as std::mutex cannot be taken twice by one thread.
  if (changing_) changing_(rootID);
  return held;
}

util::Result<Recycled> Bins::recycle(const config::Root& root, const sys::Folder& folder,
                                     const std::string& name, const std::string& rel,
                                     util::Time at) {
  // A link is described as itself, not as what it points to.
  auto info = folder.StatNoFollow(name);
  if (!info) return std::unexpected(info.error());
  auto beneath = paths::Beneath::Open(root.Path, "");
  if (!beneath) return std::unexpected(beneath.error());
  auto held = lock(root.ID);
  auto records = readManifest(root.Path);
  if (!records) return std::unexpected(records.error());
  // A folder is recorded with size 0, as its contents are not added up here; a file of 1200 bytes
  // is recorded with 1200.
  Recycled rec{randomID(),
               name,
               rel,
               info->isDir ? "folder" : "file",
               info->isDir ? 0 : static_cast<std::int64_t>(info->size),
               at};
  // The id folder keeps equal names apart: two deleted files called a.txt lie under different ids,
  // each with its own name.
  auto idFolder = makeFoldersBeneath(*beneath, {std::string(kRecycleDir), rec.id});
  if (!idFolder) return std::unexpected(idFolder.error());
  // The record is written before the item moves. A process ended between the two steps then
  // leaves a record of an item still in its place (restoring it drops the record), never an item
  // held in the bin that no record names; a full disk fails the delete before anything moved.
  records->push_back(rec);
  if (auto written = writeManifest(*beneath, *records); !written) {
    dropIdFolder(*beneath, rec.id);
    return std::unexpected(written.error());
  }
  // When the move fails, the steps are undone: the id folder goes, and pop_back takes off the
  // record appended above, which is still the last because the lock is held. The caller gets the
  // move's error even if rewriting the manifest fails too.
  if (auto moved = moveEntry(folder, name, *idFolder, rec.name); !moved) {
    dropIdFolder(*beneath, rec.id);
    records->pop_back();
    if (auto back = writeManifest(*beneath, *records); !back)
      sys::Log("recycle: the manifest names an item that stayed in place: " +
               back.error().message());
    return std::unexpected(moved.error());
  }
  return rec;
}

util::Result<> Bins::unrecycle(const config::Root& root, const Recycled& rec,
                               const sys::Folder& folder, const std::string& name) {
  auto beneath = paths::Beneath::Open(root.Path, "");
  if (!beneath) return std::unexpected(beneath.error());
  auto held = lock(root.ID);
  {
    // Let go of the item's bin folder before it is removed: Windows keeps a held folder.
    auto idFolder = beneath->Folder({std::string(kRecycleDir), rec.id});
    if (!idFolder) return std::unexpected(idFolder.error());
    // If this fails, nothing else has been touched: the item is still in the bin and its record
    // still names it.
    if (auto back = idFolder->Rename(rec.name, folder, name, false); !back) return back;
  }
  dropIdFolder(*beneath, rec.id);
  // The item is already back in its folder here, so an error from now on concerns only the
  // manifest. The list is read under the lock, not taken from the caller, so records added since
  // then are kept.
  auto records = readManifest(root.Path);
  if (!records) return std::unexpected(records.error());
  std::erase_if(*records, [&](const Recycled& r) { return r.id == rec.id; });
  return writeManifest(*beneath, *records);
}

}  // namespace server
