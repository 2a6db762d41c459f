// Uploading, creating, renaming, moving and copying items of shared folders. Whatever fails, what
// was there before stays: uploads land under a temporary name first, the last step never replaces
// an item that appeared after the name was checked, and a failed move keeps its source.
#include "server/changes.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "paths/final.h"
#include "paths/paths.h"
#include "server/files.h"
#include "server/messages.h"
#include "server/recycle.h"
#include "server/server.h"
#include "sys/fileops.h"
#include "sys/fs.h"
#include "sys/log.h"
#include "sys/random.h"
#include "util/text.h"

namespace server {

namespace {

constexpr std::string_view kBadName = "A name cannot be empty or contain / \\ : * ? \" < > |";
constexpr std::string_view kKeptName = "That name is kept by Orvane";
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
// The longest name in bytes that the usual file systems take.
constexpr size_t kMaxName = 255;

// Numbered names and temporary names are searched this many times before giving up.
constexpr int kNameTries = 10000;
// Under "keep_both", how often an upload, move or copy picks the next free name when another item
// took the chosen one between the check and the final step.
constexpr int kRaceRetries = 3;
// Uploads are written in chunks of this size, whatever pieces the connection delivers.
constexpr size_t kUploadBuffer = 1 << 20;

util::Error alreadyExists(const std::string& path) {
  return sys::SystemError(path, std::make_error_code(std::errc::file_exists));
}

// A destination folder that is a file is no folder at all.
util::Error notAFolder(const util::Error& e) {
  if (e.code() != std::errc::not_a_directory) return e;
  return sys::SystemError(e.message(), std::make_error_code(std::errc::no_such_file_or_directory));
}

// Free for a new item: nothing there, or a file where a folder on the way should be.
bool missing(const util::Error& e) {
  return sys::IsNotExist(e) || e.code() == std::errc::not_a_directory;
}

std::string tempName(std::string_view prefix) {
  return std::string(prefix) + sys::RandomHex(8);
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

// Streams the whole body into the file and closes it. Pieces are gathered into whole buffers, so
// the disk sees one write per megabyte however the connection splits the bytes. A failure of the
// disk is told apart from a failure of the connection: only the first is logged with its cause.
util::Result<> receive(http::Body& body, sys::NewFile& file) {
  // Where the connection can, the bytes go from the socket to the file inside the kernel.
  if (auto moved = body.ReceiveInto(file.NativeHandle())) {
    if (!*moved) {
      const std::error_code code = moved->error().code();
      if (code == std::errc::no_space_on_device || code == std::errc::io_error ||
          code == std::errc::file_too_large)
        return onDisk(std::unexpected(moved->error()));
      return std::unexpected(moved->error());
    }
    return onDisk(file.Close());
  }
  std::unique_ptr<char[]> buf(new char[kUploadBuffer]);
  size_t filled = 0;
  for (;;) {
    auto n = body.Read(buf.get() + filled, kUploadBuffer - filled);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
    if (filled == kUploadBuffer) {
      if (auto w = file.Write(buf.get(), filled); !w) return onDisk(w);
      filled = 0;
    }
  }
  if (filled > 0)
    if (auto w = file.Write(buf.get(), filled); !w) return onDisk(w);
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
    if (name_.empty()) return;
    if (auto r = folder_.RemoveAll(name_); !r) sys::Log("cleaning up: " + r.error().message());
  }
  void dismiss() { name_.clear(); }

 private:
  const sys::Folder& folder_;
  std::string name_;
};

// What a copy made, so that a move across volumes removes from the source exactly that: a file
// with the size and time it was copied with, a folder with the entries copied from it.
struct Copied {
  std::string name;
  bool isDir = false;
  sys::FileInfo info;
  std::vector<Copied> children;
};

// copyEntry, telling whether it created anything at `toName`: only then is there a partial copy
// that belongs to the caller.
util::Result<> copyInto(const sys::Folder& from, const std::string& name, const sys::Folder& to,
                        const std::string& toName, bool& made, Copied* log, const CopyHook& hook) {
  made = false;
  auto info = from.StatNoFollow(name);
  if (!info) return std::unexpected(info.error());
  if (info->isLink) return {};
  if (!info->isDir) {
    auto r = from.CopyInto(name, to, toName);
    made = r.has_value();
    // Pipes, sockets and devices are left out like links.
    if (!r && r.error().Is(sys::ErrNotRegular)) return {};
    if (r && log) *log = Copied{name, false, *info, {}};
    if (r && hook) hook(from, name);
    return r;
  }
  if (auto r = to.MakeDir(toName); !r) return r;
  made = true;
  if (log) *log = Copied{name, true, *info, {}};
  auto source = from.Child(name);
  if (!source) return std::unexpected(source.error());
  auto dest = to.Child(toName);
  if (!dest) return std::unexpected(dest.error());
  auto entries = source->List();
  if (!entries) return std::unexpected(entries.error());
  std::sort(entries->begin(), entries->end(),
            [](const sys::FileInfo& a, const sys::FileInfo& b) { return a.name < b.name; });
  for (const sys::FileInfo& e : *entries) {
    bool child = false;
    Copied entry;
    auto r = copyInto(*source, e.name, *dest, e.name, child, log ? &entry : nullptr, hook);
    if (log && child && r) log->children.push_back(std::move(entry));
    if (!r) return r;
  }
  if (hook) hook(from, name);
  return dest->SetTimes(info->modified);
}

// Removes from `from` exactly what the copy took: a file only while it is the one copied (same
// size and time), a folder only once it is empty. Whatever appeared or changed meanwhile stays,
// with the folders that hold it, and the first such refusal is given.
util::Result<> removeCopied(const sys::Folder& from, const Copied& c) {
  auto now = from.StatNoFollow(c.name);
  if (!now) return missing(now.error()) ? util::Result<>{} : std::unexpected(now.error());
  if (now->isDir != c.isDir || now->isLink)
    return std::unexpected(alreadyExists(from.PathOf(c.name)));
  if (!c.isDir) {
    if (now->size != c.info.size || now->modified != c.info.modified)
      return std::unexpected(alreadyExists(from.PathOf(c.name)));
    return from.Remove(c.name);
  }
  util::Result<> result;
  {
    // Let go of the folder before removing it: a held folder cannot be removed on Windows.
    auto folder = from.Child(c.name);
    if (!folder) return std::unexpected(folder.error());
    for (const Copied& child : c.children)
      if (auto r = removeCopied(*folder, child); !r && result) result = r;
  }
  if (!result) return result;
  return from.Remove(c.name);
}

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

// The parent folder of an absolute path held, with the path's last element.
util::Result<std::pair<sys::Folder, std::string>> holdParent(const std::string& path) {
  auto folder = sys::Folder::Open(parentOf(path));
  if (!folder) return std::unexpected(folder.error());
  return std::pair{std::move(*folder), paths::Base(path)};
}

}  // namespace

util::Result<> decodeJSON(const util::json::Value& v, ItemRequest& req) {
  if (auto r = util::json::ExpectObject(v, "item request"); !r) return r;
  if (v.is_null()) return {};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string key = util::FoldName(it.key());
    util::Result<> r;
    if (key == "root")
      r = util::json::Decode(it.value(), req.root, "root");
    else if (key == "path")
      r = util::json::Decode(it.value(), req.path, "path");
    else if (key == "paths")
      r = util::json::Decode(it.value(), req.paths, "paths");
    else if (key == "name")
      r = util::json::Decode(it.value(), req.name, "name");
    else if (key == "toroot")
      r = util::json::Decode(it.value(), req.toRoot, "toRoot");
    else if (key == "topath")
      r = util::json::Decode(it.value(), req.toPath, "toPath");
    else if (key == "conflict")
      r = util::json::Decode(it.value(), req.conflict, "conflict");
    else if (key == "ids")
      r = util::json::Decode(it.value(), req.ids, "ids");
    else if (key == "permanent")
      r = util::json::Decode(it.value(), req.forever, "permanent");
    if (!r) return r;
  }
  return {};
}

std::string_view conflictPolicy(std::string_view text) {
  if (text == kReplace) return kReplace;
  if (text == kKeepBoth) return kKeepBoth;
  return kFail;
}

namespace {

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 (superscript digits too), alone or before an extension,
// with trailing dots or spaces.
bool deviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (util::EqualFold(stem, device)) return true;
  for (std::string_view port : {"COM", "LPT"}) {
    if (stem.size() < 4 || !util::EqualFold(stem.substr(0, 3), port)) continue;
    const std::string_view digit = stem.substr(3);
    if ((digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00B9" ||
        digit == "\u00B2" || digit == "\u00B3")
      return true;
  }
  return false;
}

}  // namespace

util::Result<> validName(std::string_view raw) {
  const std::string name = util::TrimSpace(raw);
  // Longer than any file system allows, or not text at all: no name the listing could show.
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxName ||
      !util::ValidUTF8(name) ||
      name.find_first_of(std::string_view("/\\:*?\"<>|\0", 10)) != std::string::npos)
    return std::unexpected(badRequest(kBadName));
  if (isRecycleName(name)) return std::unexpected(badRequest(kKeptName));
  // Names that Windows reads as something else: a trailing dot is dropped there, and the device
  // names open a device, whatever extension or letter case follows them. Refused on every
  // platform, so a share means the same wherever it is used.
  if (name.back() == '.' || deviceName(name)) return std::unexpected(badRequest(kBadName));
  return {};
}

util::Result<std::string> target(const sys::Folder& folder, const std::string& name,
                                 std::string_view policy) {
  auto info = folder.StatNoFollow(name);
  if (!info) {
    if (missing(info.error())) return name;
    return std::unexpected(info.error());
  }
  if (policy == kReplace) return name;
  if (policy == kKeepBoth) return uniqueName(folder, name);
  return std::unexpected(alreadyExists(folder.PathOf(name)));
}

util::Result<std::string> uniqueName(const sys::Folder& folder, const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string stem = name.substr(0, dot),
                    ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 2; n < 2 + kNameTries; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    auto info = folder.StatNoFollow(candidate);
    // Any other failure (a name grown too long, say) moves on; the bound ends the search.
    if (!info && missing(info.error())) return candidate;
  }
  return std::unexpected(alreadyExists(folder.PathOf(name)));
}

util::Result<std::string> uniqueName(const std::string& folder, const std::string& name) {
  auto held = sys::Folder::Open(folder);
  if (!held) return std::unexpected(held.error());
  auto chosen = uniqueName(*held, name);
  if (!chosen) return std::unexpected(chosen.error());
  return paths::Join(folder, {*chosen});
}

std::string parentOf(const std::string& path) {
  return sys::FromPath(sys::ToPath(path).parent_path());
}

util::Result<sys::Folder> makeFolders(const sys::Folder& folder,
                                      const std::vector<std::string>& elements) {
  auto current = folder.Sub({});
  if (!current) return current;
  for (const std::string& e : elements) {
    auto made = current->MakeDir(e);
    // Another request may make the same folder meanwhile; a file of that name stays in the way.
    if (!made && !sys::IsExist(made.error())) return std::unexpected(made.error());
    auto next = current->Sub({e});
    // A file took the folder's name: it stays, and the name is taken.
    if (!next && next.error().code() == std::errc::not_a_directory)
      return std::unexpected(alreadyExists(current->PathOf(e)));
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

util::Result<> copyEntry(const sys::Folder& from, const std::string& name, const sys::Folder& to,
                         const std::string& toName) {
  bool made = false;
  auto copied = copyInto(from, name, to, toName, made, nullptr, {});
  // A copy that failed part-way is taken away again, not left half done.
  if (!copied && made)
    if (auto r = to.RemoveAll(toName); !r) sys::Log("cleaning up: " + r.error().message());
  return copied;
}

util::Result<> moveEntry(const sys::Folder& from, const std::string& name, const sys::Folder& to,
                         const std::string& toName, const CopyHook& hook) {
  auto renamed = from.Rename(name, to, toName, false);
  // Only another volume is helped by copying: an item held open, a refusal or a taken name is
  // answered as it is, with nothing changed.
  if (renamed || !sys::IsCrossDevice(renamed.error())) return renamed;
  bool made = false;
  Copied log;
  if (auto copied = copyInto(from, name, to, toName, made, &log, hook); !copied) {
    if (made)
      if (auto r = to.RemoveAll(toName); !r) sys::Log("cleaning up: " + r.error().message());
    return copied;
  }
  // A link is not copied: the source stays rather than vanish without a copy.
  if (!made) return renamed;
  return removeCopied(from, log);
}

util::Result<> moveTree(const std::string& from, const std::string& to) {
  auto source = holdParent(from);
  if (!source) return std::unexpected(source.error());
  auto dest = holdParent(to);
  if (!dest) return std::unexpected(dest.error());
  return moveEntry(source->first, source->second, dest->first, dest->second);
}

util::Result<> copyTree(const std::string& from, const std::string& to) {
  auto source = holdParent(from);
  if (!source) return std::unexpected(source.error());
  auto dest = holdParent(to);
  if (!dest) return std::unexpected(dest.error());
  return copyEntry(source->first, source->second, dest->first, dest->second);
}

// ---- handlers ----

void Server::writeFile(http::ResponseWriter& w, http::Request& r) {
  auto rel = cleanRel(r.Query("path"));
  if (!rel) return failErr(w, rel.error());
  const std::string name = util::TrimSpace(r.Query("name"));
  if (auto valid = validName(name); !valid) return failErr(w, valid.error());
  auto held = holdFolder(r, r.Query("root"), *rel);
  if (!held) return failErr(w, notAFolder(held.error()));
  const sys::Folder& folder = held->folder;
  const std::string_view policy = conflictPolicy(r.Query("conflict"));
  auto dest = target(folder, name, policy);
  if (!dest) return failErr(w, dest.error());

  auto temp = createTemp(folder);
  if (!temp) return failErr(w, temp.error());
  RemoveOnExit cleanup(folder, temp->name);
  if (auto received = receive(*r.body, temp->file); !received) {
    if (received.error().Is(errDisk)) sys::Log("upload: " + received.error().message());
    return fail(w, 400, kUploadUnfinished);
  }

  util::Result<> placed;
  for (int attempt = 0;; ++attempt) {
    placed = folder.Rename(temp->name, folder, *dest, policy == kReplace);
    if (placed || policy != kKeepBoth || !sys::IsExist(placed.error()) || attempt == kRaceRetries)
      break;
    dest = uniqueName(folder, name);
    if (!dest) return failErr(w, dest.error());
  }
  // An empty folder in the way goes under "replace"; one with content stays and is answered.
  if (!placed && policy == kReplace) {
    if (auto there = folder.StatNoFollow(*dest); there && there->isDir) {
      placed = folder.Remove(*dest) ? folder.Rename(temp->name, folder, *dest, false)
                                    : std::unexpected(alreadyExists(folder.PathOf(*dest)));
    }
  }
  if (!placed) return failErr(w, placed.error());
  cleanup.dismiss();
  auto info = folder.StatNoFollow(*dest);
  if (!info) return failErr(w, info.error());
  writeJSON(w, 201, entryFor(childPath(held->rel, *dest), *info));
}

void Server::createFolder(http::ResponseWriter& w, http::Request& r) {
  ItemRequest req;
  if (!readJSON(r, req)) return fail(w, 400, kSendItem);
  if (auto valid = validName(req.name); !valid) return failErr(w, valid.error());
  auto held = holdFolder(r, req.root, req.path);
  if (!held) return failErr(w, held.error());
  const std::string_view policy = conflictPolicy(req.conflict);
  auto dest = target(held->folder, util::TrimSpace(req.name), policy);
  if (!dest) return failErr(w, dest.error());
  // With "replace" whatever holds the name stays as it is and is answered.
  if (auto made = held->folder.MakeDir(*dest);
      !made && !(policy == kReplace && sys::IsExist(made.error())))
    return failErr(w, made.error());
  auto info = held->folder.StatNoFollow(*dest);
  if (!info) return failErr(w, info.error());
  writeJSON(w, 201, entryFor(childPath(held->rel, *dest), *info));
}

void Server::rename(http::ResponseWriter& w, http::Request& r) {
  ItemRequest req;
  if (!readJSON(r, req)) return fail(w, 400, kSendItem);
  auto rel = cleanRel(req.path);
  if (!rel || rel->empty()) return fail(w, 400, kChooseItem);
  if (auto valid = validName(req.name); !valid) return failErr(w, valid.error());
  auto held = holdItem(r, req.root, *rel);
  if (!held) return failErr(w, held.error());
  const sys::Folder& folder = held->folder;
  const std::string name = util::TrimSpace(req.name);
  const std::string& last = held->name;
  // Another spelling of the item's own name is the item itself where names ignore case.
  if (!paths::SamePath(last, name) && folder.StatNoFollow(name))
    return failErr(w, alreadyExists(folder.PathOf(name)));
  util::Result<> renamed;
  if (last != name && paths::SamePath(last, name)) {
    renamed = respell(folder, last, name);
  } else if (last != name) {
    renamed = folder.Rename(last, folder, name, false);
  }
  if (!renamed) return failErr(w, renamed.error());
  auto info = folder.StatNoFollow(name);
  if (!info) return failErr(w, info.error());
  const size_t slash = rel->rfind('/');
  writeJSON(
      w, 200,
      entryFor(childPath(slash == std::string::npos ? "" : rel->substr(0, slash), name), *info));
}

void Server::move(http::ResponseWriter& w, http::Request& r) {
  transfer(w, r, true);
}

void Server::copy(http::ResponseWriter& w, http::Request& r) {
  transfer(w, r, false);
}

void Server::transfer(http::ResponseWriter& w, http::Request& r, bool moving) {
  ItemRequest req;
  if (!readJSON(r, req)) return fail(w, 400, kSendTransfer);
  std::vector<std::string> items = req.paths;
  if (items.empty() && !req.path.empty()) items.push_back(req.path);
  if (items.empty()) return fail(w, 400, kChooseTransfer);

  auto destination = holdFolder(r, req.toRoot.empty() ? req.root : req.toRoot, req.toPath);
  if (!destination) return failErr(w, notAFolder(destination.error()));
  const sys::Folder& folder = destination->folder;
  auto folderFinal = folder.FinalPath();
  if (!folderFinal) return failErr(w, folderFinal.error());
  const std::string_view policy = conflictPolicy(req.conflict);
  const std::string newName = util::TrimSpace(req.name);
  if (!newName.empty()) {
    if (items.size() > 1) return fail(w, 400, kOneName);
    if (auto valid = validName(newName); !valid) return failErr(w, valid.error());
  }

  util::json::Value done = util::json::Value::array();
  for (const std::string& item : items) {
    auto rel = cleanRel(item);
    if (!rel || rel->empty()) return fail(w, 400, kRootStays);
    auto source = holdItem(r, req.root, *rel);
    if (!source) return failErr(w, source.error());
    auto info = source->item->Info(source->name);
    if (!info) return failErr(w, info.error());
    auto sourceFinal = source->item->FinalPath();
    if (!sourceFinal) return failErr(w, sourceFinal.error());
    // Compared by what the handles reach, so no spelling (letter case, a short name, a link on
    // the way) lets a copy walk into itself without end.
    if (info->isDir && paths::Within(*sourceFinal, *folderFinal)) return fail(w, 400, kIntoItself);
    const std::string name = newName.empty() ? source->name : newName;
    auto to = target(folder, name, policy);
    if (!to) return failErr(w, to.error());
    // An item moved or copied onto itself: nothing to do, and replacing "the existing item" would
    // replace the source.
    if (folder.Same(source->folder) && paths::SamePath(*to, source->name)) continue;
    auto existing = folder.StatNoFollow(*to);
    if (existing && policy == kReplace) {
      if (auto there = destination->beneath.Item(folder, *to); !existing->isLink && there) {
        auto thereFinal = there->FinalPath();
        if (thereFinal && *thereFinal == *sourceFinal) continue;
        if (existing->isDir && thereFinal && paths::Within(*thereFinal, *sourceFinal))
          return fail(w, 400, kHoldsSource);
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
        if (!to) return failErr(w, to.error());
        carried = carry();
      }
    }
    if (!carried) return failErr(w, carried.error());
    auto placed = folder.StatNoFollow(*to);
    if (!placed) return failErr(w, placed.error());
    done.push_back(entryFor(childPath(destination->rel, *to), *placed));
  }
  util::json::Value out = util::json::Value::object();
  out["items"] = std::move(done);
  writeJSON(w, 200, out);
}

util::Result<> Server::replaceWith(const Held& dest, const std::string& name, const Held& source,
                                   bool moving) {
  const sys::Folder& folder = dest.folder;
  // The new item is made whole beside the old one first, so a failure (a full disk, an unreadable
  // file) leaves the old item exactly as it was.
  const std::string temp = tempName(".orvane-replace-");
  auto carried = moving ? moveEntry(source.folder, source.name, folder, temp)
                        : copyEntry(source.folder, source.name, folder, temp);
  if (!carried) return carried;
  // Puts the new item back where it came from (a move) or drops it (a copy).
  auto undo = [&] {
    auto r = moving ? moveEntry(folder, temp, source.folder, source.name) : folder.RemoveAll(temp);
    if (!r) sys::Log("replace: " + r.error().message());
  };
  // The old item goes to the destination root's recycle bin, from where it can be restored.
  auto binned = recycle(dest.root, folder, name, childPath(dest.rel, name));
  if (!binned) {
    undo();
    return std::unexpected(binned.error());
  }
  auto placed = folder.Rename(temp, folder, name, false);
  if (!placed) {
    undo();
    if (auto back = unrecycle(dest.root, *binned, folder, name); !back)
      sys::Log("replace: " + back.error().message());
  }
  return placed;
}

}  // namespace server
