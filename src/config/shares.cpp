// Shares, links and the notices the backend must hear of, and the link code.
#include <filesystem>

#include "config/config.h"
#include "paths/paths.h"
#include "sys/fs.h"
#include "sys/random.h"
#include "util/text.h"

namespace config {

// Looks up shares and links in a snapshot and changes them through Update, whose callback edits
// the data or returns an error. Adding or removing a link, or removing a share, also queues a
// notice in Pending within the same Update if the link has a secret; DropNotice takes it out
// again. Link codes live apart from that data, guarded by codeMu_: LinkCode gives out the current
// one, NewLinkCode replaces it and UseLinkCode spends it.
const util::Error ErrNotFolder{std::string(kNotFolderText)};
const util::Error ErrUnknownLink{std::string(kUnknownLinkText)};
const util::Error ErrUnknownRoot{std::string(kUnknownRootText)};

std::optional<config::Root> Store::Root(std::string_view id) const {
  for (const config::Root& r : Snapshot()->Roots)
    if (r.ID == id) return r;
  return std::nullopt;
}

std::optional<config::Link> Store::Link(std::string_view id) const {
  for (const config::Link& l : Snapshot()->Links)
    if (l.ID == id) return l;
  return std::nullopt;
}

// The first match in list order wins, and a link with an empty workspace matches any workspace,
// even ahead of a later exact match.
std::optional<config::Link> Store::LinkFor(std::string_view owner,
                                           std::string_view workspace) const {
  for (const config::Link& l : Snapshot()->Links)
    if (l.OwnerID == owner && (l.Workspace == workspace || l.Workspace.empty())) return l;
  return std::nullopt;
}

std::string displayName(std::string_view absPath) {
  const std::string cleaned = paths::CleanPath(absPath);
  const std::string volume = paths::VolumeName(absPath);
  // A volume's root has no folder name to show, so the volume stands for it: where the separator
  // is a backslash, "C:\" is shown as "C:".
  if (!volume.empty() && cleaned == volume + paths::kSeparator) return volume;
  std::string base = paths::Base(absPath);
  if (base.empty() || base == std::string(1, paths::kSeparator)) return std::string(absPath);
  return base;
}

util::Result<config::Root> Store::AddRoot(std::string_view path, std::string_view name,
                                          std::string_view linkID, bool readOnly) {
  auto abs = paths::Abs(path);
  if (!abs) return std::unexpected(abs.error());
  std::error_code ec;
  auto st = std::filesystem::status(sys::ToPath(*abs), ec);
  if (ec) return std::unexpected(sys::SystemError("stat " + *abs, ec));
  // A missing path can come back as a file type with no error set; without this check it would be
  // reported as not a folder.
  if (st.type() == std::filesystem::file_type::not_found)
    return std::unexpected(sys::SystemError(
        "stat " + *abs, std::make_error_code(std::errc::no_such_file_or_directory)));
  if (st.type() != std::filesystem::file_type::directory) return std::unexpected(ErrNotFolder);

  std::string shown = util::TrimSpace(name);
  if (shown.empty()) shown = util::TrimSpace(displayName(*abs));
  config::Root prepared{"r_" + sys::RandomHex(6), shown, *abs, std::string(linkID), readOnly};

  config::Root result;
  auto r = Update([&](Data& d) -> util::Result<> {
    bool known = std::any_of(d.Links.begin(), d.Links.end(),
                             [&](const config::Link& l) { return l.ID == linkID; });
    if (!known) return std::unexpected(ErrUnknownLink);
    const std::string cleaned = paths::CleanPath(prepared.Path);
    // A path the link already shares returns the existing root, and the new name and read-only
    // flag are dropped. Another link may share the same path.
    for (const config::Root& existing : d.Roots) {
      if (existing.LinkID == linkID && paths::SamePath(paths::CleanPath(existing.Path), cleaned)) {
        result = existing;
        return {};
      }
    }
    d.Roots.push_back(prepared);
    result = prepared;
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return result;
}

util::Result<> Store::SetReadOnly(std::string_view id, bool readOnly) {
  return Update([&](Data& d) -> util::Result<> {
    for (config::Root& r : d.Roots)
      if (r.ID == id) {
        r.ReadOnly = readOnly;
        return {};
      }
    return std::unexpected(ErrUnknownRoot);
  });
}

util::Result<> Store::SetPaused(bool paused) {
  return Update([&](Data& d) -> util::Result<> {
    d.Paused = paused;
    return {};
  });
}

util::Result<> Store::RemoveRoot(std::string_view id) {
  return Update([&](Data& d) -> util::Result<> {
    d.Roots.erase_if([&](const config::Root& r) {
      if (r.ID != id) return false;
      for (const config::Link& l : d.Links)
        if (l.ID == r.LinkID && !l.Secret.empty())
          d.Pending.push_back({"share-removed", l.ID, l.Secret, r.ID});
      return true;
    });
    return {};
  });
}

util::Result<> Store::AddLink(const config::Link& link) {
  return Update([&](Data& d) -> util::Result<> {
    d.Links.push_back(link);
    if (!link.Secret.empty()) d.Pending.push_back({"linked", link.ID, link.Secret, ""});
    return {};
  });
}

util::Result<> Store::RemoveLink(std::string_view id) {
  return Update([&](Data& d) -> util::Result<> {
    d.Links.erase_if([&](const config::Link& l) {
      if (l.ID != id) return false;
      // The notice carries the secret because the link that holds it is erased by this same call.
      if (!l.Secret.empty()) d.Pending.push_back({"unlinked", l.ID, l.Secret, ""});
      return true;
    });
    // The link's shares go in the same update, so none is left naming a missing link; they queue
    // no notices of their own.
    d.Roots.erase_if([&](const config::Root& r) { return r.LinkID == id; });
    return {};
  });
}

util::Result<> Store::DropNotice(const Notice& notice) {
  return Update([&](Data& d) -> util::Result<> {
    d.Pending.erase_if([&](const Notice& n) { return n == notice; });
    return {};
  });
}

// ---- link codes ----

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr auto kCodeLife = std::chrono::minutes(10);
}  // namespace

std::string newCode() {
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code.push_back('-');
    // Bytes from 248 up are drawn again, so each of the 31 characters is equally likely.
    unsigned char b;
    // 248 is 8 × 31, so each remainder has eight bytes behind it. Taking 248 to 255 as well would
    // give the first eight characters a ninth.
    do {
      sys::RandomBytes(&b, 1);
    } while (b >= 248);
    code.push_back(kAlphabet[b % kAlphabet.size()]);
  }
  return code;
}

std::pair<std::string, util::Instant> Store::LinkCode(const util::Instant& now) {
  std::lock_guard lock(codeMu_);
  // A code has expired from the very instant codeExpires_ on; before that, repeated calls return
  // the same code and expiry.
  if (linkCode_.empty() || !now.Before(codeExpires_)) {
    linkCode_ = newCode();
    codeExpires_ = now + kCodeLife;
  }
  return {linkCode_, codeExpires_};
}

std::pair<std::string, util::Instant> Store::NewLinkCode(const util::Instant& now) {
  {
    // The lock ends with this block because LinkCode takes codeMu_ itself; finding the code empty,
    // it draws a new one.
    std::lock_guard lock(codeMu_);
    linkCode_.clear();
  }
  return LinkCode(now);
}

bool Store::UseLinkCode(std::string_view typed, const util::Instant& now) {
  std::string norm;
  // Case, dashes and outer spaces don't matter: " abcd-efgh " becomes "ABCDEFGH".
  for (char c : util::TrimSpace(typed)) {
    if (c == '-') continue;
    norm.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  std::lock_guard lock(codeMu_);
  if (linkCode_.empty() || !now.Before(codeExpires_) || norm.empty()) return false;
  std::string current = linkCode_;
  std::erase(current, '-');
  if (norm != current) return false;
  // Cleared on success, so a code works once; the next LinkCode call draws another.
  linkCode_.clear();
  return true;
}

}  // namespace config
