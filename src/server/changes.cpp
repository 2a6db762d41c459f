// Whatever fails, what was there before stays: uploads land under a temporary name first, the last
// step never replaces an item that appeared after the name was checked, and a failed move keeps
// its source.
#include "server/changes.h"

#include <cstdint>
#include <memory>

#include "paths/paths.h"
#include "server/answers.h"
#include "server/items.h"
#include "server/tree.h"
#include "server/watched.h"
#include "sys/fileops.h"
#include "sys/log.h"
#include "sys/random.h"
#include "util/text.h"

namespace server {

namespace {

constexpr std::string_view kSendItem = "Send root, path and name";
constexpr std::string_view kChooseItem = "Choose a file or folder";
constexpr std::string_view kUploadUnfinished = "The upload did not finish";
constexpr std::string_view kSendTransfer = "Send root, paths and toPath";
constexpr std::string_view kChooseTransfer = "Choose what to move or copy";
constexpr std::string_view kOneName = "A new name goes with one item only";
constexpr std::string_view kRootStays = "A shared folder itself cannot be moved or copied";
constexpr std::string_view kIntoItself = "A folder cannot go inside itself";
constexpr std::string_view kHoldsSource = "An item cannot replace a folder that holds it";

constexpr std::string_view kUploadPrefix = ".orvane-upload-";
// Temporary names are searched this many times before giving up.
constexpr int kNameTries = 10000;
// Under "keep_both", how often an upload, move or copy picks the next free name when another item
// took the chosen one between the check and the final step.
constexpr int kRaceRetries = 3;
// Uploads are written in chunks of this size, whatever pieces the connection delivers.
constexpr size_t kUploadBuffer = 1 << 20;

// A destination folder that is a file is no folder at all.
util::Error notAFolder(const util::Error& e) {
  if (e.code() != std::errc::not_a_directory) return e;
  return sys::SystemError(e.message(), std::make_error_code(std::errc::no_such_file_or_directory));
}

// A new temporary file for an upload, created exclusively in the destination folder itself so
// that the final rename stays on one volume.
struct TempFile {
  std::string name;
  sys::NewFile file;
};

util::Result<TempFile> createTemp(const sys::Folder& folder) {
  for (int i = 0; i < kNameTries; ++i) {
    std::uint32_t n;
    sys::RandomBytes(&n, sizeof n);
    std::string name = std::string(kUploadPrefix) + std::to_string(n);
    auto file = folder.Create(name);
    if (file) return TempFile{std::move(name), std::move(*file)};
    if (!sys::IsExist(file.error())) return std::unexpected(file.error());
  }
  return std::unexpected(alreadyExists(folder.PathOf(std::string(kUploadPrefix))));
}

// A failure of the disk while an upload is written, told apart from a connection that ended early:
// both answer the same, but only the disk's is worth a log line.
const util::Error errDisk("writing the upload");

util::Result<> onDisk(util::Result<> r) {
  if (!r) return std::unexpected(util::Error::Wrap(r.error().message(), errDisk));
  return r;
}

// Streams the whole body into the file and closes it.
util::Result<> receive(http::Body& body, sys::NewFile& file) {
  // Where the connection can, the bytes go from the socket to the file inside the kernel.
  if (auto moved = body.ReceiveInto(file.Handle())) {
    if (!*moved) {
      const std::error_code code = moved->error().code();
      if (code == std::errc::no_space_on_device || code == std::errc::io_error ||
          code == std::errc::file_too_large)
        return onDisk(std::unexpected(moved->error()));
      return std::unexpected(moved->error());
    }
    return onDisk(file.Close());
  }
  auto gathered = gatherBody(
      body, kUploadBuffer, [&](const char* data, size_t n) { return onDisk(file.Write(data, n)); });
  if (!gathered) return gathered;
  return onDisk(file.Close());
}

// Removes an entry of a held folder when the scope ends, unless dismissed.
class RemoveOnExit {
 public:
  RemoveOnExit(const sys::Folder& folder, std::string name)
      : folder_(folder), name_(std::move(name)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    if (!name_.empty()) removeLeftover(folder_, name_, "upload");
  }
  void dismiss() { name_.clear(); }

 private:
  const sys::Folder& folder_;
  std::string name_;
};

// Gives an item another spelling of its name where names ignore letter case. Some systems take a
// rename onto the same name as done without changing it, so the item passes through a temporary
// name and goes back to its old name if the second step fails.
util::Result<> respell(const sys::Folder& folder, const std::string& from, const std::string& to) {
  const std::string temp = tempName(".orvane-rename-");
  if (auto first = folder.Rename(from, folder, temp, false); !first) return first;
  auto second = folder.Rename(temp, folder, to, false);
  if (!second)
    if (auto back = folder.Rename(temp, folder, from, false); !back)
      sys::Log("rename: " + back.error().message());
  return second;
}

}  // namespace

util::Result<> gatherBody(http::Body& body, size_t buffer,
                          const std::function<util::Result<>(const char* data, size_t n)>& write) {
  std::unique_ptr<char[]> buf(new char[buffer]);
  size_t filled = 0;
  for (;;) {
    auto n = body.Read(buf.get() + filled, buffer - filled);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
    if (filled == buffer) {
      if (auto w = write(buf.get(), filled); !w) return w;
      filled = 0;
    }
  }
  if (filled > 0) return write(buf.get(), filled);
  return {};
}

void ChangesModule::Register(Routes& routes) {
  routes.Token("PUT /v1/file", watched(core_, Op::kUpload, this, &ChangesModule::writeFile));
  routes.Token("POST /v1/folder", watched(core_, Op::kFolder, this, &ChangesModule::createFolder));
  routes.Token("POST /v1/rename", watched(core_, Op::kRename, this, &ChangesModule::rename));
  routes.Token("POST /v1/move", watched(core_, Op::kMove, this, &ChangesModule::move));
  routes.Token("POST /v1/copy", watched(core_, Op::kCopy, this, &ChangesModule::copy));
}

void ChangesModule::writeFile(http::ResponseWriter& w, http::Request& r, const Caller& caller) {
  auto rel = cleanRel(r.Query("path"));
  if (!rel) return writeErrorFor(w, rel.error());
  const std::string name = util::TrimSpace(r.Query("name"));
  if (auto valid = validName(name); !valid) return writeErrorFor(w, valid.error());
  auto held = core_.holdFolder(caller, r.Query("root"), *rel);
  if (!held) return writeErrorFor(w, notAFolder(held.error()));
  const sys::Folder& folder = held->folder;
  const std::string_view policy = conflictPolicy(r.Query("conflict"));
  auto dest = target(folder, name, policy);
  if (!dest) return writeErrorFor(w, dest.error());

  auto temp = createTemp(folder);
  if (!temp) return writeErrorFor(w, temp.error());
  RemoveOnExit cleanup(folder, temp->name);
  if (auto received = receive(*r.body, temp->file); !received) {
    if (received.error().Is(errDisk)) sys::Log("upload: " + received.error().message());
    return writeError(w, 400, kUploadUnfinished);
  }

  util::Result<> placed;
  for (int attempt = 0;; ++attempt) {
    placed = folder.Rename(temp->name, folder, *dest, policy == kReplace);
    if (placed || policy != kKeepBoth || !sys::IsExist(placed.error()) || attempt == kRaceRetries)
      break;
    dest = uniqueName(folder, name);
    if (!dest) return writeErrorFor(w, dest.error());
  }
  // An empty folder in the way goes under "replace"; one with content stays and is answered.
  if (!placed && policy == kReplace) {
    if (auto there = folder.StatNoFollow(*dest); there && there->isDir) {
      placed = folder.Remove(*dest) ? folder.Rename(temp->name, folder, *dest, false)
                                    : std::unexpected(alreadyExists(folder.PathOf(*dest)));
    }
  }
  if (!placed) return writeErrorFor(w, placed.error());
  cleanup.dismiss();
  auto info = folder.StatNoFollow(*dest);
  if (!info) return writeErrorFor(w, info.error());
  writeEntry(w, 201, childPath(held->rel, *dest), *info);
}

void ChangesModule::createFolder(http::ResponseWriter& w, http::Request& r, const Caller& caller) {
  ItemRequest req;
  if (!readJSON(r, req)) return writeError(w, 400, kSendItem);
  if (auto valid = validName(req.name); !valid) return writeErrorFor(w, valid.error());
  auto held = core_.holdFolder(caller, req.root, req.path);
  if (!held) return writeErrorFor(w, held.error());
  const std::string_view policy = conflictPolicy(req.conflict);
  auto dest = target(held->folder, util::TrimSpace(req.name), policy);
  if (!dest) return writeErrorFor(w, dest.error());
  // With "replace" whatever holds the name stays as it is and is answered.
  if (auto made = held->folder.MakeDir(*dest);
      !made && !(policy == kReplace && sys::IsExist(made.error())))
    return writeErrorFor(w, made.error());
  auto info = held->folder.StatNoFollow(*dest);
  if (!info) return writeErrorFor(w, info.error());
  writeEntry(w, 201, childPath(held->rel, *dest), *info);
}

void ChangesModule::rename(http::ResponseWriter& w, http::Request& r, const Caller& caller) {
  ItemRequest req;
  if (!readJSON(r, req)) return writeError(w, 400, kSendItem);
  // A path that fails cleaning cannot name an item either: it is answered as the root is.
  auto rel = cleanRel(req.path);
  if (!rel || rel->empty()) return writeError(w, 400, kChooseItem);
  if (auto valid = validName(req.name); !valid) return writeErrorFor(w, valid.error());
  auto held = core_.holdItem(caller, req.root, *rel);
  if (!held) return writeErrorFor(w, held.error());
  const sys::Folder& folder = held->folder;
  const std::string name = util::TrimSpace(req.name);
  const std::string& last = held->name;
  // Another spelling of the item's own name is the item itself where names ignore case.
  if (!paths::SamePath(last, name) && folder.StatNoFollow(name))
    return writeErrorFor(w, alreadyExists(folder.PathOf(name)));
  util::Result<> renamed;
  if (last != name && paths::SamePath(last, name)) {
    renamed = respell(folder, last, name);
  } else if (last != name) {
    renamed = folder.Rename(last, folder, name, false);
  }
  if (!renamed) return writeErrorFor(w, renamed.error());
  auto info = folder.StatNoFollow(name);
  if (!info) return writeErrorFor(w, info.error());
  writeEntry(w, 200, childPath(parentID(*rel), name), *info);
}

void ChangesModule::move(http::ResponseWriter& w, http::Request& r, const Caller& caller) {
  transfer(w, r, caller, true);
}

void ChangesModule::copy(http::ResponseWriter& w, http::Request& r, const Caller& caller) {
  transfer(w, r, caller, false);
}

void ChangesModule::transfer(http::ResponseWriter& w, http::Request& r, const Caller& caller,
                             bool moving) {
  ItemRequest req;
  if (!readJSON(r, req)) return writeError(w, 400, kSendTransfer);
  const std::vector<std::string> items = req.items();
  if (items.empty()) return writeError(w, 400, kChooseTransfer);

  auto destination =
      core_.holdFolder(caller, req.toRoot.empty() ? req.root : req.toRoot, req.toPath);
  if (!destination) return writeErrorFor(w, notAFolder(destination.error()));
  const sys::Folder& folder = destination->folder;
  auto folderFinal = folder.FinalPath();
  if (!folderFinal) return writeErrorFor(w, folderFinal.error());
  const std::string_view policy = conflictPolicy(req.conflict);
  const std::string newName = util::TrimSpace(req.name);
  if (!newName.empty()) {
    if (items.size() > 1) return writeError(w, 400, kOneName);
    if (auto valid = validName(newName); !valid) return writeErrorFor(w, valid.error());
  }

  EntryList done;
  for (const std::string& item : items) {
    // A path that fails cleaning cannot name an item either: it is answered as the root is.
    auto rel = cleanRel(item);
    if (!rel || rel->empty()) return writeError(w, 400, kRootStays);
    auto source = core_.holdItem(caller, req.root, *rel);
    if (!source) return writeErrorFor(w, source.error());
    auto info = source->item->Info(source->name);
    if (!info) return writeErrorFor(w, info.error());
    auto sourceFinal = source->item->FinalPath();
    if (!sourceFinal) return writeErrorFor(w, sourceFinal.error());
    // Compared by what the handles reach, so no spelling (letter case, a short name, a link on
    // the way) lets a copy walk into itself without end.
    if (info->isDir && paths::Within(*sourceFinal, *folderFinal))
      return writeError(w, 400, kIntoItself);
    const std::string name = newName.empty() ? source->name : newName;
    auto to = target(folder, name, policy);
    if (!to) return writeErrorFor(w, to.error());
    // An item moved or copied onto itself: nothing to do, and replacing "the existing item" would
    // replace the source.
    if (folder.Same(source->folder) && paths::SamePath(*to, source->name)) continue;
    auto existing = folder.StatNoFollow(*to);
    if (existing && policy == kReplace) {
      if (auto there = destination->beneath.Item(folder, *to); !existing->isLink && there) {
        auto thereFinal = there->FinalPath();
        if (thereFinal && *thereFinal == *sourceFinal) continue;
        if (existing->isDir && thereFinal && paths::Within(*thereFinal, *sourceFinal))
          return writeError(w, 400, kHoldsSource);
      }
    }
    util::Result<> carried;
    if (existing && policy == kReplace) {
      carried = replaceWith(*destination, *to, *source, moving);
    } else {
      auto carry = [&] {
        return moving ? moveEntry(source->folder, source->name, folder, *to)
                      : copyEntry(source->folder, source->name, folder, *to);
      };
      carried = carry();
      for (int retry = 0;
           !carried && policy == kKeepBoth && sys::IsExist(carried.error()) && retry < kRaceRetries;
           ++retry) {
        to = uniqueName(folder, name);
        if (!to) return writeErrorFor(w, to.error());
        carried = carry();
      }
    }
    if (!carried) return writeErrorFor(w, carried.error());
    auto placed = folder.StatNoFollow(*to);
    if (!placed) return writeErrorFor(w, placed.error());
    done.add(childPath(destination->rel, *to), *placed);
  }
  writeJSONText(w, 200, std::move(done).finish());
}

util::Result<> ChangesModule::replaceWith(const Held& dest, const std::string& name,
                                          const Held& source, bool moving) {
  const sys::Folder& folder = dest.folder;
  // The new item is made whole beside the old one first, so a failure (a full disk, an unreadable
  // file) leaves the old item exactly as it was.
  const std::string temp = tempName(".orvane-replace-");
  auto carried = moving ? moveEntry(source.folder, source.name, folder, temp)
                        : copyEntry(source.folder, source.name, folder, temp);
  if (!carried) return carried;
  // Puts the new item back where it came from (a move) or drops it (a copy).
  auto undo = [&] {
    if (!moving) return removeLeftover(folder, temp, "replace");
    if (auto back = moveEntry(folder, temp, source.folder, source.name); !back)
      sys::Log("replace: " + back.error().message());
  };
  // The old item goes to the destination root's recycle bin, from where it can be restored.
  auto binned = core_.bins().recycle(dest.root, folder, name, childPath(dest.rel, name),
                                     util::Time::FromSys(core_.now().wall));
  if (!binned) {
    undo();
    return std::unexpected(binned.error());
  }
  auto placed = folder.Rename(temp, folder, name, false);
  if (!placed) {
    undo();
    if (auto back = core_.bins().unrecycle(dest.root, *binned, folder, name); !back)
      sys::Log("replace: " + back.error().message());
  }
  return placed;
}

}  // namespace server
