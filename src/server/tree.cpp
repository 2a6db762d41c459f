// Moving and copying items between held folders. Whatever fails, what was there before stays: the
// last step never replaces an item that appeared after the name was checked, and a failed move
// keeps its source.
#include "server/tree.h"

#include <algorithm>

#include "paths/paths.h"
#include "server/answers.h"
#include "server/bin.h"
#include "server/items.h"
#include "sys/fs.h"
#include "sys/log.h"
#include "sys/random.h"
#include "util/text.h"

namespace server {

namespace {

constexpr std::string_view kBadName = "A name cannot be empty or contain / \\ : * ? \" < > |";
constexpr std::string_view kKeptName = "That name is kept by Orvane";
constexpr std::string_view kMovePrefix = ".orvane-move-";

// The longest name in bytes that the usual file systems take.
constexpr size_t kMaxName = 255;
// Numbered names are searched this many times before giving up.
constexpr int kNameTries = 10000;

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
  auto both = enterBoth(from, name, to, toName);
  if (!both) return std::unexpected(both.error());
  std::sort(both->entries.begin(), both->entries.end(),
            [](const sys::FileInfo& a, const sys::FileInfo& b) { return a.name < b.name; });
  for (const sys::FileInfo& e : both->entries) {
    bool child = false;
    Copied entry;
    auto r = copyInto(both->from, e.name, both->to, e.name, child, log ? &entry : nullptr, hook);
    if (log && child && r) log->children.push_back(std::move(entry));
    if (!r) return r;
  }
  if (hook) hook(from, name);
  return both->to.SetTimes(info->modified);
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

// The parent folder of an absolute path held, with the path's last element.
util::Result<std::pair<sys::Folder, std::string>> holdParent(const std::string& path) {
  auto folder = sys::Folder::Open(sys::FromPath(sys::ToPath(path).parent_path()));
  if (!folder) return std::unexpected(folder.error());
  return std::pair{std::move(*folder), paths::Base(path)};
}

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

std::string_view conflictPolicy(std::string_view text) {
  if (text == kReplace) return kReplace;
  if (text == kKeepBoth) return kKeepBoth;
  return kFail;
}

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

std::string tempName(std::string_view prefix) {
  return std::string(prefix) + sys::RandomHex(8);
}

util::Result<BothEntered> enterBoth(const sys::Folder& from, const std::string& name,
                                    const sys::Folder& to, const std::string& toName) {
  auto source = from.Child(name);
  if (!source) return std::unexpected(source.error());
  auto dest = to.Child(toName);
  if (!dest) return std::unexpected(dest.error());
  auto entries = source->List();
  if (!entries) return std::unexpected(entries.error());
  return BothEntered{std::move(*source), std::move(*dest), std::move(*entries)};
}

void removeLeftover(const sys::Folder& folder, const std::string& name, std::string_view what) {
  if (auto r = folder.RemoveAll(name); !r)
    sys::Log(std::string(what) + ": cleaning up: " + r.error().message());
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

util::Result<sys::Folder> makeFoldersBeneath(const paths::Beneath& root,
                                             const std::vector<std::string>& elements) {
  auto folder = makeFolders(root.root(), elements);
  if (!folder) return folder;
  if (auto ok = root.Check(folder->FinalPath(), folder->path()); !ok)
    return std::unexpected(ok.error());
  return folder;
}

util::Result<> copyEntry(const sys::Folder& from, const std::string& name, const sys::Folder& to,
                         const std::string& toName) {
  bool made = false;
  auto copied = copyInto(from, name, to, toName, made, nullptr, {});
  // A copy that failed part-way is taken away again, not left half done.
  if (!copied && made) removeLeftover(to, toName, "copy");
  return copied;
}

util::Result<> moveEntry(const sys::Folder& from, const std::string& name, const sys::Folder& to,
                         const std::string& toName, const CopyHook& hook) {
  auto renamed = from.Rename(name, to, toName, false);
  // Only another volume is helped by copying: an item held open, a refusal or a taken name is
  // answered as it is, with nothing changed.
  if (renamed || !sys::IsCrossDevice(renamed.error())) return renamed;
  // The copy takes the item's name only once it is whole. A process ended part-way then leaves a
  // temporary that nobody takes for the item; a bin record in particular never names half a copy,
  // which a restore would put over the whole item still in place.
  const std::string temp = tempName(kMovePrefix);
  bool made = false;
  Copied log;
  if (auto copied = copyInto(from, name, to, temp, made, &log, hook); !copied) {
    if (made) removeLeftover(to, temp, "move");
    return copied;
  }
  // A link is not copied: the source stays rather than vanish without a copy.
  if (!made) return renamed;
  if (auto placed = to.Rename(temp, to, toName, false); !placed) {
    removeLeftover(to, temp, "move");
    return placed;
  }
  return removeCopied(from, log);
}

namespace {

// Runs a tree operation between the items at two absolute paths, through their folders held.
template <class Op>
util::Result<> betweenPaths(const std::string& from, const std::string& to, Op op) {
  auto source = holdParent(from);
  if (!source) return std::unexpected(source.error());
  auto dest = holdParent(to);
  if (!dest) return std::unexpected(dest.error());
  return op(source->first, source->second, dest->first, dest->second);
}

}  // namespace

util::Result<> moveTree(const std::string& from, const std::string& to) {
  return betweenPaths(from, to, [](auto&... args) { return moveEntry(args...); });
}

util::Result<> copyTree(const std::string& from, const std::string& to) {
  return betweenPaths(from, to, [](auto&... args) { return copyEntry(args...); });
}

}  // namespace server
