// Deleting into each shared folder's recycle folder, listing, restoring and purging. Whatever a
// request gets through before it fails, the manifest written on its way out still describes the
// folder: items moved in stay listed, records restored or purged are gone.
#include "server/recycle.h"

#include <algorithm>
#include <set>

#include "paths/final.h"
#include "paths/paths.h"
#include "server/changes.h"
#include "server/files.h"
#include "server/server.h"
#include "sys/dir.h"
#include "sys/fileops.h"
#include "sys/fs.h"
#include "sys/log.h"
#include "sys/random.h"
#include "sys/volume.h"
#include "util/json.h"
#include "util/text.h"

namespace server {

namespace {

constexpr std::string_view kSendPaths = "Send root and paths";
constexpr std::string_view kSendIDs = "Send root and ids";
constexpr std::string_view kChooseDelete = "Choose what to delete";
constexpr std::string_view kChooseRestore = "Choose what to restore";
constexpr std::string_view kRootItself = "A shared folder itself cannot be deleted";
constexpr std::string_view kUseBin = "Use the Recycle Bin to delete these for good";
constexpr std::string_view kManifest = "manifest.json";
constexpr std::string_view kRestorePrefix = ".orvane-restore-";

util::Error alreadyExists(const std::string& path) {
  return sys::SystemError(path, std::make_error_code(std::errc::file_exists));
}

bool missing(const util::Error& e) {
  return sys::IsNotExist(e) || e.code() == std::errc::not_a_directory;
}

// The recycle folder itself or anything in it, by its spelling.
bool inRecycle(std::string_view rel) {
  return isRecycleName(rel.substr(0, rel.find('/')));
}

// A single element that cannot lead anywhere else once joined: records come from a file that
// should not be trusted further than that.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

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

util::Result<Recycled> recordFrom(const util::json::Value& v) {
  if (!v.is_object()) return util::Fail("manifest: a record is not an object");
  Recycled rec;
  std::string deletedAt;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string key = util::FoldName(it.key());
    util::Result<> ok;
    if (key == "id")
      ok = util::json::Decode(it.value(), rec.id, "id");
    else if (key == "name")
      ok = util::json::Decode(it.value(), rec.name, "name");
    else if (key == "from")
      ok = util::json::Decode(it.value(), rec.from, "from");
    else if (key == "type")
      ok = util::json::Decode(it.value(), rec.type, "type");
    else if (key == "size")
      ok = util::json::Decode(it.value(), rec.size, "size");
    else if (key == "deletedat")
      ok = util::json::Decode(it.value(), deletedAt, "deletedAt");
    if (!ok) return std::unexpected(ok.error());
  }
  if (!deletedAt.empty()) {
    auto t = util::ParseRFC3339(deletedAt);
    if (!t) return util::Fail("manifest: cannot read " + deletedAt + " as a time");
    rec.deletedAt = *t;
  }
  return rec;
}

bool newer(const util::Time& a, const util::Time& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanos > b.nanos;
}

// Replaces a file `to` of `dest` with the held file `name` of `from`. Across volumes the file first
// comes to lie beside `to`, so the old file goes only once the new one is complete.
util::Result<> replaceWithHeld(const sys::Folder& from, const std::string& name,
                               const sys::Folder& dest, const std::string& to) {
  auto direct = from.Rename(name, dest, to, true);
  if (direct || !sys::IsCrossDevice(direct.error())) return direct;
  const std::string beside = std::string(kRestorePrefix) + randomID();
  if (auto moved = moveEntry(from, name, dest, beside); !moved) return moved;
  auto replaced = dest.Rename(beside, dest, to, true);
  if (!replaced)
    if (auto back = moveEntry(dest, beside, from, name); !back)
      sys::Log("restore: " + back.error().message());
  return replaced;
}

// Puts the held item `name` of `from` at `to` of `dest`. Onto an existing item (only under
// "replace"): a file takes a file's place, a folder's content goes into the folder there, name by
// name. Items of the other kind are refused: whatever was at the destination is never lost, and a
// merge that fails part-way leaves the rest held.
util::Result<> placeHeld(const sys::Folder& from, const std::string& name, const sys::Folder& dest,
                         const std::string& to) {
  auto there = dest.StatNoFollow(to);
  if (!there) {
    if (missing(there.error())) return moveEntry(from, name, dest, to);
    return std::unexpected(there.error());
  }
  auto held = from.StatNoFollow(name);
  if (!held) return std::unexpected(held.error());
  if (held->isDir != there->isDir || there->isLink || held->isLink)
    return std::unexpected(alreadyExists(dest.PathOf(to)));
  if (!held->isDir) return replaceWithHeld(from, name, dest, to);
  {
    // Both let go before the emptied folder is removed: a held folder cannot be removed on
    // Windows.
    auto inner = from.Child(name);
    if (!inner) return std::unexpected(inner.error());
    auto target = dest.Child(to);
    if (!target) return std::unexpected(target.error());
    auto entries = inner->List();
    if (!entries) return std::unexpected(entries.error());
    for (const sys::FileInfo& e : *entries) {
      auto placed = placeHeld(*inner, e.name, *target, e.name);
      if (!placed) return placed;
    }
  }
  // Emptied now, unless something appeared meanwhile: then it stays held.
  (void)from.Remove(name);
  return {};
}

}  // namespace

bool isRecycleName(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return util::EqualFold(name, kRecycleDir);
}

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

std::string manifestText(const std::vector<Recycled>& records) {
  util::json::Value list = util::json::Value::array();
  for (const Recycled& rec : records) list.push_back(recordJSON(rec));
  return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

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

util::Result<> writeManifest(const std::string& rootPath, const std::vector<Recycled>& records) {
  const std::string dir = recycleDir(rootPath);
  if (auto made = sys::MakeDirs(dir); !made) return made;
  sys::MarkHidden(dir);
  // Replaced in one rename, so the old list stays whole until the new one is in place.
  return sys::WriteFileAtomic(paths::Join(dir, {std::string(kManifest)}), manifestText(records));
}

namespace {

// Ends a restore or purge that failed at record `i`: that record stays listed while `held` (what
// is left of its item) is still there, the records not reached yet stay too, and the manifest says
// so before the failure is answered.
void stopAt(http::ResponseWriter& w, const util::Error& err, const std::string& rootPath,
            const std::vector<Recycled>& records, size_t i, const std::string& held,
            std::vector<Recycled>& kept) {
  if (sys::StatNoFollow(held)) kept.push_back(records[i]);
  kept.insert(kept.end(), records.begin() + static_cast<std::ptrdiff_t>(i) + 1, records.end());
  (void)writeManifest(rootPath, kept);
  failErr(w, err);
}

}  // namespace

std::mutex& Server::binLock(const std::string& rootID) {
  std::lock_guard lock(recycleMu_);
  auto& m = binLocks_[rootID];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

namespace {

// Removes the bin's folder of an item once its item left it; one that still holds something stays.
void dropIdFolder(const paths::Beneath& beneath, const std::string& id) {
  if (auto bin = beneath.root().Child(std::string(kRecycleDir)))
    if (auto gone = bin->Remove(id);
        !gone && !sys::IsNotExist(gone.error()) && !sys::IsExist(gone.error()))
      sys::Log("recycle: " + gone.error().message());
}

// The bin's folder for the item `id`, made where missing and held below the root.
util::Result<sys::Folder> holdBinFolder(const paths::Beneath& beneath, const std::string& id) {
  auto folder = makeFolders(beneath.root(), {std::string(kRecycleDir), id});
  if (!folder) return folder;
  if (auto ok = beneath.Check(folder->FinalPath(), folder->path()); !ok)
    return std::unexpected(ok.error());
  return folder;
}

}  // namespace

util::Result<Recycled> Server::recycle(const config::Root& root, const sys::Folder& folder,
                                       const std::string& name, const std::string& rel) {
  auto info = folder.StatNoFollow(name);
  if (!info) return std::unexpected(info.error());
  auto beneath = paths::Beneath::Open(root.Path, "");
  if (!beneath) return std::unexpected(beneath.error());
  std::lock_guard lock(binLock(root.ID));
  auto records = readManifest(root.Path);
  if (!records) return std::unexpected(records.error());
  Recycled rec{randomID(),
               name,
               rel,
               info->isDir ? "folder" : "file",
               info->isDir ? 0 : static_cast<std::int64_t>(info->size),
               util::Time::FromSys(now_().wall)};
  auto held = holdBinFolder(*beneath, rec.id);
  if (!held) return std::unexpected(held.error());
  if (auto moved = moveEntry(folder, name, *held, rec.name); !moved) {
    dropIdFolder(*beneath, rec.id);
    return std::unexpected(moved.error());
  }
  records->push_back(rec);
  if (auto written = writeManifest(root.Path, *records); !written)
    return std::unexpected(written.error());
  return rec;
}

util::Result<> Server::unrecycle(const config::Root& root, const Recycled& rec,
                                 const sys::Folder& folder, const std::string& name) {
  auto beneath = paths::Beneath::Open(root.Path, "");
  if (!beneath) return std::unexpected(beneath.error());
  std::lock_guard lock(binLock(root.ID));
  {
    // Let go of the item's bin folder before it is removed: Windows keeps a held folder.
    auto held = beneath->Folder({std::string(kRecycleDir), rec.id});
    if (!held) return std::unexpected(held.error());
    if (auto back = held->Rename(rec.name, folder, name, false); !back) return back;
  }
  dropIdFolder(*beneath, rec.id);
  auto records = readManifest(root.Path);
  if (!records) return std::unexpected(records.error());
  std::erase_if(*records, [&](const Recycled& r) { return r.id == rec.id; });
  return writeManifest(root.Path, *records);
}

void Server::remove(http::ResponseWriter& w, http::Request& r) {
  ItemRequest req;
  if (!readJSON(r, req)) return failErr(w, badRequest(kSendPaths));
  std::vector<std::string> items = req.paths;
  if (items.empty() && !req.path.empty()) items.push_back(req.path);
  if (items.empty()) return failErr(w, badRequest(kChooseDelete));
  auto root = rootFor(r, req.root);
  if (!root) return failErr(w, errNoSharedFolder);
  // A bin whose list cannot be read blocks every delete of its root, also those that skip it:
  // its state must be mended first.
  {
    std::lock_guard lock(binLock(root->ID));
    if (auto records = readManifest(root->Path); !records) return failErr(w, records.error());
  }

  std::int64_t deleted = 0;
  for (const std::string& item : items) {
    auto rel = cleanRel(item);
    if (!rel || rel->empty()) return failErr(w, badRequest(kRootItself));
    if (inRecycle(*rel)) return failErr(w, badRequest(kUseBin));
    auto held = holdItem(r, req.root, *rel);
    if (!held) {
      // The bin under another spelling (a short name, a link) is still the bin.
      if (auto any = resolve(r, req.root, *rel); any && insideRecycle(root->Path, any->second))
        return failErr(w, badRequest(kUseBin));
      return failErr(w, held.error());
    }
    if (req.forever) {
      // Outside the bin: no manifest is touched, so no bin's lock is taken.
      if (auto gone = held->folder.RemoveAll(held->name); !gone) return failErr(w, gone.error());
    } else {
      auto binned = recycle(*root, held->folder, held->name, *rel);
      if (!binned) return failErr(w, binned.error());
    }
    ++deleted;
  }
  util::json::Value out = util::json::Value::object();
  out["deleted"] = deleted;
  out["permanent"] = req.forever;
  writeJSON(w, 200, out);
}

void Server::recycleList(http::ResponseWriter& w, http::Request& r) {
  auto root = rootFor(r, r.Query("root"));
  if (!root) return failErr(w, errNoSharedFolder);
  util::Result<std::vector<Recycled>> records;
  {
    std::lock_guard lock(binLock(root->ID));
    records = readManifest(root->Path);
  }
  if (!records) return failErr(w, records.error());
  std::stable_sort(records->begin(), records->end(), [](const Recycled& a, const Recycled& b) {
    return newer(a.deletedAt, b.deletedAt);
  });
  util::json::Value items = util::json::Value::array();
  for (const Recycled& rec : *records) items.push_back(recordJSON(rec));
  util::json::Value out = util::json::Value::object();
  out["items"] = std::move(items);
  writeJSON(w, 200, out);
}

void Server::recycleRestore(http::ResponseWriter& w, http::Request& r) {
  ItemRequest req;
  if (!readJSON(r, req) || req.ids.empty()) return failErr(w, badRequest(kChooseRestore));
  auto root = rootFor(r, req.root);
  if (!root) return failErr(w, errNoSharedFolder);

  auto beneath = paths::Beneath::Open(root->Path, "");
  if (!beneath) return failErr(w, beneath.error());
  std::lock_guard lock(binLock(root->ID));
  auto records = readManifest(root->Path);
  if (!records) return failErr(w, records.error());
  const std::string bin = recycleDir(root->Path);
  const std::string_view policy = conflictPolicy(req.conflict);
  const std::set<std::string> wanted(req.ids.begin(), req.ids.end());
  std::vector<Recycled> kept;
  util::json::Value items = util::json::Value::array();

  for (size_t i = 0; i < records->size(); ++i) {
    const Recycled& rec = (*records)[i];
    if (!wanted.contains(rec.id)) {
      kept.push_back(rec);
      continue;
    }
    const std::string held = paths::Join(bin, {rec.id, rec.name});
    auto stop = [&](const util::Error& err) {
      stopAt(w, err, root->Path, *records, i, held, kept);
    };
    if (!plainName(rec.id) || !plainName(rec.name)) return stop(paths::ErrOutside);
    std::optional<sys::Folder> idFolder;
    if (auto opened = beneath->Folder({std::string(kRecycleDir), rec.id}))
      idFolder = std::move(*opened);
    else
      return stop(opened.error());
    const size_t slash = rec.from.rfind('/');
    const std::string folderRel = slash == std::string::npos ? "" : rec.from.substr(0, slash);
    auto elements = paths::Clean(folderRel);
    if (!elements) return stop(elements.error());
    if (auto checked = resolve(r, req.root, folderRel); !checked) return stop(checked.error());
    if (!elements->empty() && isRecycleName(elements->front())) return stop(paths::ErrOutside);
    auto made = makeFolders(beneath->root(), *elements);
    if (!made) return stop(made.error());
    if (auto ok = beneath->Check(made->FinalPath(), made->path()); !ok) return stop(ok.error());
    auto dest = target(*made, rec.name, policy);
    if (!dest) return stop(dest.error());
    if (auto placed = placeHeld(*idFolder, rec.name, *made, *dest); !placed)
      return stop(placed.error());
    // Let go of the item's bin folder before it is removed: Windows keeps a held folder.
    idFolder.reset();
    dropIdFolder(*beneath, rec.id);
    if (auto info = made->StatNoFollow(*dest))
      items.push_back(entryFor(childPath(folderRel, *dest), *info));
  }
  if (auto written = writeManifest(root->Path, kept); !written) return failErr(w, written.error());
  util::json::Value out = util::json::Value::object();
  out["items"] = std::move(items);
  writeJSON(w, 200, out);
}

void Server::recyclePurge(http::ResponseWriter& w, http::Request& r) {
  ItemRequest req;
  if (!readJSON(r, req)) return failErr(w, badRequest(kSendIDs));
  auto root = rootFor(r, req.root);
  if (!root) return failErr(w, errNoSharedFolder);

  auto beneath = paths::Beneath::Open(root->Path, "");
  if (!beneath) return failErr(w, beneath.error());
  std::lock_guard lock(binLock(root->ID));
  auto records = readManifest(root->Path);
  if (!records) return failErr(w, records.error());
  const std::string bin = recycleDir(root->Path);
  auto binFolder = beneath->Folder({std::string(kRecycleDir)});
  const std::set<std::string> wanted(req.ids.begin(), req.ids.end());
  std::vector<Recycled> kept;
  std::int64_t purged = 0;
  for (size_t i = 0; i < records->size(); ++i) {
    const Recycled& rec = (*records)[i];
    if (!wanted.empty() && !wanted.contains(rec.id)) {
      kept.push_back(rec);
      continue;
    }
    // A record whose id could name anything but its own folder is dropped without touching disk.
    if (plainName(rec.id) && binFolder) {
      if (auto gone = binFolder->RemoveAll(rec.id); !gone)
        return stopAt(w, gone.error(), root->Path, *records, i, paths::Join(bin, {rec.id}), kept);
    }
    ++purged;
  }
  if (auto written = writeManifest(root->Path, kept); !written) return failErr(w, written.error());
  util::json::Value out = util::json::Value::object();
  out["purged"] = purged;
  writeJSON(w, 200, out);
}

}  // namespace server
