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

// Numbered names and temporary names are searched this many times before giving up.
constexpr int kNameTries = 10000;
// Under "keep_both", how often an upload, move or copy picks the next free name when another item
// took the chosen one between the check and the final step.
constexpr int kRaceRetries = 3;
// Uploads are written in chunks of this size, whatever pieces the connection delivers.
constexpr size_t kUploadBuffer = 1 << 20;

sys::Error notFound(const std::string& path) {
  return sys::SystemError(path, std::make_error_code(std::errc::no_such_file_or_directory));
}

sys::Error alreadyExists(const std::string& path) {
  return sys::SystemError(path, std::make_error_code(std::errc::file_exists));
}

// Free for a new item: nothing there, or a file where a folder on the way should be.
bool missing(const sys::Error& e) {
  return sys::IsNotExist(e) || e.code() == std::errc::not_a_directory;
}

// Decodes one UTF-8 character at `s[i]`; its length goes to `len`.
// The last element of an item id.
std::string lastElement(std::string_view id) {
  return std::string(id.substr(id.rfind('/') + 1));
}

// The item's own place with every link on the way resolved, a link at its end left as it is.
std::optional<std::string> placeOf(const std::string& path) {
  auto parent = paths::finalPath(parentOf(path));
  if (!parent) return std::nullopt;
  return paths::Join(*parent, {paths::Base(path)});
}

// Whether the folder `holder` contains `item`, lexically or through links on the way.
bool holds(const std::string& holder, const std::string& item) {
  if (paths::Within(holder, item)) return true;
  auto finalHolder = paths::finalPath(holder);
  auto placeItem = placeOf(item);
  return finalHolder && placeItem && paths::Within(*finalHolder, *placeItem);
}

// A new temporary file for an upload, created exclusively in the destination folder itself so
// that the final rename stays on one volume.
struct TempFile {
  std::string path;
  sys::NewFile file;
};

sys::Result<TempFile> createTemp(const std::string& folder) {
  for (int i = 0; i < kNameTries; ++i) {
    std::uint32_t n;
    sys::RandomBytes(&n, sizeof n);
    std::string path = paths::Join(folder, {std::string(kUploadPrefix) + std::to_string(n)});
    auto file = sys::NewFile::Create(path);
    if (file) return TempFile{std::move(path), std::move(*file)};
    if (!sys::IsExist(file.error())) return std::unexpected(file.error());
  }
  return std::unexpected(alreadyExists(paths::Join(folder, {std::string(kUploadPrefix)})));
}

// Streams the whole body into the file and closes it. Pieces are gathered into whole buffers, so
// the disk sees one write per megabyte however the connection splits the bytes.
sys::Result<> receive(http::Body& body, sys::NewFile& file) {
  // Where the connection can, the bytes go from the socket to the file inside the kernel.
  if (auto moved = body.ReceiveInto(file.NativeHandle())) {
    if (!*moved) return std::unexpected(moved->error());
    return file.Close();
  }
  std::unique_ptr<char[]> buf(new char[kUploadBuffer]);
  size_t filled = 0;
  for (;;) {
    auto n = body.Read(buf.get() + filled, kUploadBuffer - filled);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
    if (filled == kUploadBuffer) {
      if (auto w = file.Write(buf.get(), filled); !w) return w;
      filled = 0;
    }
  }
  if (filled > 0)
    if (auto w = file.Write(buf.get(), filled); !w) return w;
  return file.Close();
}

// Removes a file when the scope ends, unless dismissed.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    if (!path_.empty()) (void)sys::Remove(path_);
  }
  void dismiss() { path_.clear(); }

 private:
  std::string path_;
};

// copyTree, telling whether it created anything at `to`: only then is there a partial copy that
// belongs to the caller.
sys::Result<> copyTreeInto(const std::string& from, const std::string& to, bool& made) {
  made = false;
  auto info = sys::StatNoFollow(from);
  if (!info) return std::unexpected(info.error());
  if (info->isLink) return {};
  if (!info->isDir) {
    auto r = copyFile(from, to);
    made = r.has_value();
    // Pipes, sockets and devices are left out like links.
    if (!r && r.error().Is(sys::ErrNotRegular)) return {};
    return r;
  }
  if (auto r = sys::MakeDir(to); !r) return r;
  made = true;
  auto entries = sys::ReadDir(from);
  if (!entries) return std::unexpected(entries.error());
  std::sort(entries->begin(), entries->end(),
            [](const sys::FileInfo& a, const sys::FileInfo& b) { return a.name < b.name; });
  for (const sys::FileInfo& e : *entries) {
    bool child = false;
    if (auto r = copyTreeInto(paths::Join(from, {e.name}), paths::Join(to, {e.name}), child); !r)
      return r;
  }
  return sys::SetTimes(to, info->modified);
}

// Gives an item another spelling of its name where names ignore letter case. Some systems take a
// rename onto the same name as done without changing it, so the item passes through a temporary
// name and goes back to its old name if the second step fails.
sys::Result<> respell(const std::string& from, const std::string& to) {
  const std::string temp = paths::Join(parentOf(from), {".orvane-rename-" + sys::RandomHex(8)});
  if (auto first = sys::RenameNoReplace(from, temp); !first) return first;
  auto second = sys::RenameNoReplace(temp, to);
  if (!second) (void)sys::RenameNoReplace(temp, from);
  return second;
}

}  // namespace

sys::Result<> decodeJSON(const util::json::Value& v, ItemRequest& req) {
  if (auto r = util::json::ExpectObject(v, "item request"); !r) return r;
  if (v.is_null()) return {};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string key = util::json::FoldName(it.key());
    sys::Result<> r;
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

sys::Result<> validName(std::string_view raw) {
  const std::string name = util::TrimSpace(raw);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\:*?\"<>|\0", 10)) != std::string::npos)
    return std::unexpected(badRequest(kBadName));
  if (isRecycleName(name)) return std::unexpected(badRequest(kKeptName));
  return {};
}

sys::Result<std::string> target(const std::string& folder, const std::string& name,
                                std::string_view policy) {
  std::string candidate = paths::Join(folder, {name});
  auto info = sys::StatNoFollow(candidate);
  if (!info) {
    if (missing(info.error())) return candidate;
    return std::unexpected(info.error());
  }
  if (policy == kReplace) return candidate;
  if (policy == kKeepBoth) return uniqueName(folder, name);
  return std::unexpected(alreadyExists(candidate));
}

sys::Result<std::string> uniqueName(const std::string& folder, const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string stem = name.substr(0, dot),
                    ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 2; n < 2 + kNameTries; ++n) {
    std::string candidate = paths::Join(folder, {stem + " (" + std::to_string(n) + ")" + ext});
    auto info = sys::StatNoFollow(candidate);
    // Any other failure (a name grown too long, say) moves on; the bound ends the search.
    if (!info && missing(info.error())) return candidate;
  }
  return std::unexpected(alreadyExists(paths::Join(folder, {name})));
}

sys::Result<> replaceFile(const std::string& from, const std::string& to) {
  if (sys::RenameReplace(from, to)) return {};
  if (auto removed = sys::Remove(to); !removed && !sys::IsNotExist(removed.error())) return removed;
  return sys::RenameReplace(from, to);
}

sys::Result<> copyFile(const std::string& from, const std::string& to) {
  return sys::CopyRegularFile(from, to);
}

std::string parentOf(const std::string& path) {
  return sys::FromPath(sys::ToPath(path).parent_path());
}

sys::Result<> makeFolders(const std::string& path) {
  if (auto info = sys::Stat(path); info && info->isDir) return {};
  if (const std::string parent = parentOf(path); parent != path)
    if (auto made = makeFolders(parent); !made) return made;
  auto made = sys::MakeDir(path);
  // Another request may make the same folder meanwhile; a file of that name stays in the way.
  if (!made && sys::IsExist(made.error()))
    if (auto info = sys::Stat(path); info && info->isDir) return {};
  return made;
}

sys::Result<> copyTree(const std::string& from, const std::string& to) {
  bool made = false;
  auto copied = copyTreeInto(from, to, made);
  // A copy that failed part-way is taken away again, not left half done.
  if (!copied && made) (void)sys::RemoveAll(to);
  return copied;
}

sys::Result<> moveTree(const std::string& from, const std::string& to) {
  auto renamed = sys::RenameNoReplace(from, to);
  // Neither a taken destination nor a missing source is helped by copying.
  if (renamed || sys::IsExist(renamed.error()) || missing(renamed.error())) return renamed;
  bool made = false;
  if (auto copied = copyTreeInto(from, to, made); !copied) {
    if (made) (void)sys::RemoveAll(to);
    return copied;
  }
  // A link is not copied: the source stays rather than vanish without a copy.
  if (!made) return renamed;
  return sys::RemoveAll(from);
}

// ---- handlers ----

void Server::writeFile(http::ResponseWriter& w, http::Request& r) {
  auto rel = cleanRel(r.Query("path"));
  if (!rel) return failErr(w, rel.error());
  const std::string name = util::TrimSpace(r.Query("name"));
  if (auto valid = validName(name); !valid) return failErr(w, valid.error());
  auto resolved = resolve(r, r.Query("root"), *rel);
  if (!resolved) return failErr(w, resolved.error());
  const std::string& folder = resolved->second;
  if (auto info = sys::Stat(folder); !info || !info->isDir) return failErr(w, notFound(folder));
  const std::string_view policy = conflictPolicy(r.Query("conflict"));
  auto dest = target(folder, name, policy);
  if (!dest) return failErr(w, dest.error());

  auto temp = createTemp(folder);
  if (!temp) return failErr(w, temp.error());
  RemoveOnExit cleanup(temp->path);
  if (!receive(*r.body, temp->file)) return fail(w, 400, kUploadUnfinished);

  sys::Result<> placed;
  for (int attempt = 0;; ++attempt) {
    placed = policy == kReplace ? replaceFile(temp->path, *dest)
                                : sys::RenameNoReplace(temp->path, *dest);
    if (placed || policy != kKeepBoth || !sys::IsExist(placed.error()) || attempt == kRaceRetries)
      break;
    dest = uniqueName(folder, name);
    if (!dest) return failErr(w, dest.error());
  }
  if (!placed) return failErr(w, placed.error());
  cleanup.dismiss();
  auto info = sys::Stat(*dest);
  if (!info) return failErr(w, info.error());
  writeJSON(w, 201, entryFor(relInside(resolved->first.Path, *dest), *info));
}

void Server::createFolder(http::ResponseWriter& w, http::Request& r) {
  ItemRequest req;
  if (!readJSON(r, req)) return fail(w, 400, kSendItem);
  if (auto valid = validName(req.name); !valid) return failErr(w, valid.error());
  auto resolved = resolve(r, req.root, req.path);
  if (!resolved) return failErr(w, resolved.error());
  const std::string_view policy = conflictPolicy(req.conflict);
  auto dest = target(resolved->second, util::TrimSpace(req.name), policy);
  if (!dest) return failErr(w, dest.error());
  // With "replace" whatever holds the name stays as it is and is answered.
  if (auto made = sys::MakeDir(*dest); !made && !(policy == kReplace && sys::IsExist(made.error())))
    return failErr(w, made.error());
  auto info = sys::Stat(*dest);
  if (!info) return failErr(w, info.error());
  writeJSON(w, 201, entryFor(relInside(resolved->first.Path, *dest), *info));
}

void Server::rename(http::ResponseWriter& w, http::Request& r) {
  ItemRequest req;
  if (!readJSON(r, req)) return fail(w, 400, kSendItem);
  auto rel = cleanRel(req.path);
  if (!rel || rel->empty()) return fail(w, 400, kChooseItem);
  if (auto valid = validName(req.name); !valid) return failErr(w, valid.error());
  auto resolved = resolve(r, req.root, *rel);
  if (!resolved) return failErr(w, resolved.error());
  const std::string& from = resolved->second;
  const std::string name = util::TrimSpace(req.name);
  const std::string to = paths::Join(parentOf(from), {name});
  // Another spelling of the item's own name is the item itself where names ignore case.
  if (!paths::SamePath(lastElement(*rel), name) && sys::StatNoFollow(to))
    return failErr(w, alreadyExists(to));
  const std::string last = lastElement(*rel);
  sys::Result<> renamed;
  if (last != name && paths::SamePath(last, name)) {
    renamed = respell(from, to);
  } else {
    renamed = sys::RenameNoReplace(from, to);
    // The item's own name again: nothing to change.
    if (!renamed && sys::IsExist(renamed.error()) && sys::SameFile(from, to)) renamed = {};
  }
  if (!renamed) return failErr(w, renamed.error());
  auto info = sys::Stat(to);
  if (!info) return failErr(w, info.error());
  writeJSON(w, 200, entryFor(relInside(resolved->first.Path, to), *info));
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

  auto destination = resolve(r, req.toRoot.empty() ? req.root : req.toRoot, req.toPath);
  if (!destination) return failErr(w, destination.error());
  const auto& [destRoot, folder] = *destination;
  if (auto info = sys::Stat(folder); !info || !info->isDir) return failErr(w, notFound(folder));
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
    auto source = resolve(r, req.root, *rel);
    if (!source) return failErr(w, source.error());
    const std::string& from = source->second;
    auto info = sys::Stat(from);
    if (!info) return failErr(w, info.error());
    if (info->isDir) {
      // Lexically first (another letter case included where names ignore it), then through links,
      // which would otherwise let a copy walk into itself without end.
      const auto place = placeOf(from);
      const auto finalFolder = paths::finalPath(folder);
      if (paths::Within(from, folder) ||
          (place && finalFolder && paths::Within(*place, *finalFolder)))
        return fail(w, 400, kIntoItself);
    }
    const std::string name = newName.empty() ? lastElement(*rel) : newName;
    auto to = target(folder, name, policy);
    if (!to) return failErr(w, to.error());
    // An item moved or copied onto itself: nothing to do, and removing "the existing item" would
    // remove the source.
    if (paths::SamePath(paths::CleanPath(*to), paths::CleanPath(from)) ||
        (policy == kReplace && sys::SameFile(*to, from)))
      continue;
    if (policy == kReplace) {
      if (auto existing = sys::StatNoFollow(*to)) {
        if (!existing->isLink && holds(*to, from)) return fail(w, 400, kHoldsSource);
        if (auto removed = sys::RemoveAll(*to); !removed) return failErr(w, removed.error());
      }
    }
    auto carry = [&] { return moving ? moveTree(from, *to) : copyTree(from, *to); };
    auto carried = carry();
    for (int retry = 0;
         !carried && policy == kKeepBoth && sys::IsExist(carried.error()) && retry < kRaceRetries;
         ++retry) {
      to = uniqueName(folder, name);
      if (!to) return failErr(w, to.error());
      carried = carry();
    }
    if (!carried) return failErr(w, carried.error());
    auto placed = sys::Stat(*to);
    if (!placed) return failErr(w, placed.error());
    done.push_back(entryFor(relInside(destRoot.Path, *to), *placed));
  }
  util::json::Value out = util::json::Value::object();
  out["items"] = std::move(done);
  writeJSON(w, 200, out);
}

}  // namespace server
