#include "server/recycle.h"

#include <algorithm>
#include <set>

#include "paths/paths.h"
#include "server/answers.h"
#include "server/bin.h"
#include "server/items.h"
#include "server/tree.h"
#include "server/watched.h"
#include "sys/dir.h"
#include "sys/log.h"

namespace server {

namespace {

constexpr std::string_view kSendPaths = "Send root and paths";
constexpr std::string_view kSendIDs = "Send root and ids";
constexpr std::string_view kChooseDelete = "Choose what to delete";
constexpr std::string_view kChooseRestore = "Choose what to restore";
constexpr std::string_view kRootItself = "A shared folder itself cannot be deleted";
constexpr std::string_view kUseBin = "Use the Recycle Bin to delete these for good";
constexpr std::string_view kRestorePrefix = ".orvane-restore-";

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

bool newer(const util::Time& a, const util::Time& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanos > b.nanos;
}

// Replaces a file `to` of `dest` with the held file `name` of `from`. Across volumes the file first
// comes to lie beside `to`, so the old file goes only once the new one is complete.
util::Result<> replaceWithHeld(const sys::Folder& from, const std::string& name,
                               const sys::Folder& dest, const std::string& to) {
  auto direct = from.Rename(name, dest, to, true);
  if (direct || !sys::IsCrossDevice(direct.error())) return direct;
  const std::string beside = tempName(kRestorePrefix);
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
    auto both = enterBoth(from, name, dest, to);
    if (!both) return std::unexpected(both.error());
    for (const sys::FileInfo& e : both->entries) {
      auto placed = placeHeld(both->from, e.name, both->to, e.name);
      if (!placed) return placed;
    }
  }
  // Emptied now, unless something appeared meanwhile: then it stays held.
  if (auto emptied = from.Remove(name); !emptied && !sys::IsExist(emptied.error()))
    sys::Log("restore: " + emptied.error().message());
  return {};
}

// Ends a restore or purge that failed at record `i`: that record stays listed while `held` (what
// is left of its item) is still there, the records not reached yet stay too, and the manifest says
// so before the failure is answered.
void stopAt(http::ResponseWriter& w, const util::Error& err, const paths::Beneath& root,
            const std::vector<Recycled>& records, size_t i, const std::string& held,
            std::vector<Recycled>& kept) {
  auto there = sys::StatNoFollow(held);
  if (there) {
    kept.push_back(records[i]);
  } else if (auto bin = root.root().Child(std::string(kRecycleDir));
             bin && sys::IsNotExist(there.error()) && plainName(records[i].id)) {
    // The record goes, and with it what a move cut by the end of the process left in its folder.
    if (auto gone = bin->RemoveAll(records[i].id); !gone)
      sys::Log("recycle: " + gone.error().message());
  }
  kept.insert(kept.end(), records.begin() + static_cast<std::ptrdiff_t>(i) + 1, records.end());
  if (auto written = writeManifest(root, kept); !written)
    sys::Log("recycle: the manifest no longer tells what the bin holds: " +
             written.error().message());
  writeErrorFor(w, err);
}

}  // namespace

void RecycleModule::Register(Routes& routes) {
  routes.Token("POST /v1/delete", watched(core_, Op::kDelete, this, &RecycleModule::remove));
  routes.Token("GET /v1/recycle", this, &RecycleModule::list);
  routes.Token("POST /v1/recycle/restore",
               watched(core_, Op::kRestore, this, &RecycleModule::restore));
  routes.Token("POST /v1/recycle/purge", watched(core_, Op::kPurge, this, &RecycleModule::purge));
}

void RecycleModule::remove(http::ResponseWriter& w, http::Request& r, const Caller& caller) {
  ItemRequest req;
  if (!readJSON(r, req)) return writeErrorFor(w, badRequest(kSendPaths));
  const std::vector<std::string> items = req.items();
  if (items.empty()) return writeErrorFor(w, badRequest(kChooseDelete));
  auto root = core_.rootFor(caller, req.root);
  if (!root) return writeErrorFor(w, errNoSharedFolder);
  // A bin whose list cannot be read blocks every delete of its root, also those that skip it:
  // its state must be mended first. Reading it takes no lock, so a delete for good never waits
  // for a change of the bin.
  if (auto records = readManifest(root->Path); !records) return writeErrorFor(w, records.error());

  std::int64_t deleted = 0;
  for (const std::string& item : items) {
    // A path that fails cleaning cannot name an item either: it is answered as the root is.
    auto rel = cleanRel(item);
    if (!rel || rel->empty()) return writeErrorFor(w, badRequest(kRootItself));
    if (inRecycle(*rel)) return writeErrorFor(w, badRequest(kUseBin));
    auto held = core_.holdItem(caller, req.root, *rel);
    if (!held) {
      // The bin under another spelling (a short name, a link) is still the bin.
      if (auto any = core_.resolve(caller, req.root, *rel);
          any && insideRecycle(root->Path, any->second))
        return writeErrorFor(w, badRequest(kUseBin));
      return writeErrorFor(w, held.error());
    }
    if (req.forever) {
      // Outside the bin: no manifest is touched, so no bin's lock is taken.
      if (auto gone = held->folder.RemoveAll(held->name); !gone)
        return writeErrorFor(w, gone.error());
    } else {
      auto binned = core_.bins().recycle(*root, held->folder, held->name, *rel,
                                         util::Time::FromSys(core_.now().wall));
      if (!binned) return writeErrorFor(w, binned.error());
    }
    ++deleted;
  }
  util::json::Value out = util::json::Value::object();
  out["deleted"] = deleted;
  out["permanent"] = req.forever;
  writeJSON(w, 200, out);
}

void RecycleModule::list(http::ResponseWriter& w, http::Request& r, const Caller& caller) {
  auto root = core_.rootFor(caller, r.Query("root"));
  if (!root) return writeErrorFor(w, errNoSharedFolder);
  auto records = readManifest(root->Path);
  if (!records) return writeErrorFor(w, records.error());
  std::stable_sort(records->begin(), records->end(), [](const Recycled& a, const Recycled& b) {
    return newer(a.deletedAt, b.deletedAt);
  });
  util::json::Value out = util::json::Value::object();
  out["items"] = recordsJSON(*records);
  writeJSON(w, 200, out);
}

void RecycleModule::restore(http::ResponseWriter& w, http::Request& r, const Caller& caller) {
  ItemRequest req;
  if (!readJSON(r, req) || req.ids.empty()) return writeErrorFor(w, badRequest(kChooseRestore));
  auto root = core_.rootFor(caller, req.root);
  if (!root) return writeErrorFor(w, errNoSharedFolder);

  auto beneath = paths::Beneath::Open(root->Path, "");
  if (!beneath) return writeErrorFor(w, beneath.error());
  auto lock = core_.bins().lock(root->ID);
  auto records = readManifest(root->Path);
  if (!records) return writeErrorFor(w, records.error());
  const std::string bin = recycleDir(root->Path);
  const std::string_view policy = conflictPolicy(req.conflict);
  const std::set<std::string> wanted(req.ids.begin(), req.ids.end());
  std::vector<Recycled> kept;
  EntryList items;

  for (size_t i = 0; i < records->size(); ++i) {
    const Recycled& rec = (*records)[i];
    if (!wanted.contains(rec.id)) {
      kept.push_back(rec);
      continue;
    }
    const std::string held = paths::Join(bin, {rec.id, rec.name});
    auto stop = [&](const util::Error& err) { stopAt(w, err, *beneath, *records, i, held, kept); };
    if (!plainName(rec.id) || !plainName(rec.name)) return stop(paths::ErrOutside);
    std::optional<sys::Folder> idFolder;
    if (auto opened = beneath->Folder({std::string(kRecycleDir), rec.id}))
      idFolder = std::move(*opened);
    else
      return stop(opened.error());
    const std::string folderRel = parentID(rec.from);
    auto elements = paths::Clean(folderRel);
    if (!elements) return stop(elements.error());
    if (auto checked = core_.resolve(caller, req.root, folderRel); !checked)
      return stop(checked.error());
    if (!elements->empty() && isRecycleName(elements->front())) return stop(paths::ErrOutside);
    auto made = makeFoldersBeneath(*beneath, *elements);
    if (!made) return stop(made.error());
    auto dest = target(*made, rec.name, policy);
    if (!dest) return stop(dest.error());
    if (auto placed = placeHeld(*idFolder, rec.name, *made, *dest); !placed)
      return stop(placed.error());
    // Let go of the item's bin folder before it is removed: Windows keeps a held folder.
    idFolder.reset();
    dropIdFolder(*beneath, rec.id);
    if (auto info = made->StatNoFollow(*dest)) items.add(childPath(folderRel, *dest), *info);
  }
  if (auto written = writeManifest(*beneath, kept); !written)
    return writeErrorFor(w, written.error());
  writeJSONText(w, 200, std::move(items).finish());
}

void RecycleModule::purge(http::ResponseWriter& w, http::Request& r, const Caller& caller) {
  ItemRequest req;
  if (!readJSON(r, req)) return writeErrorFor(w, badRequest(kSendIDs));
  auto root = core_.rootFor(caller, req.root);
  if (!root) return writeErrorFor(w, errNoSharedFolder);

  auto beneath = paths::Beneath::Open(root->Path, "");
  if (!beneath) return writeErrorFor(w, beneath.error());
  auto lock = core_.bins().lock(root->ID);
  auto records = readManifest(root->Path);
  if (!records) return writeErrorFor(w, records.error());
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
        return stopAt(w, gone.error(), *beneath, *records, i, paths::Join(bin, {rec.id}), kept);
    }
    ++purged;
  }
  if (auto written = writeManifest(*beneath, kept); !written)
    return writeErrorFor(w, written.error());
  util::json::Value out = util::json::Value::object();
  out["purged"] = purged;
  writeJSON(w, 200, out);
}

}  // namespace server
