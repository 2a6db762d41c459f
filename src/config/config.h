// The settings file and the store that owns it: every read gets a private copy, every change goes
// through one Update that also rewrites the file. The file is read and written under a lock shared
// by every program using it (the service and one-shot commands), so their changes queue instead of
// overwriting each other.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/list.h"
#include "sys/error.h"
#include "sys/file_lock.h"
#include "util/json.h"
#include "util/time.h"

namespace config {

// The texts of the store's refusals. They reach people as they stand (the command line, the
// settings page, which translates them), so the service's catalogue of texts takes them from here.
inline constexpr std::string_view kNotFolderText = "choose a folder or a drive";
inline constexpr std::string_view kUnknownLinkText = "choose a linked account";
extern const util::Error ErrNotFolder;
extern const util::Error ErrUnknownLink;
inline constexpr std::string_view kUnknownRootText = "choose a shared folder";
extern const util::Error ErrUnknownRoot;

inline constexpr std::int64_t kDefaultPort = 47613;

struct Root {
  std::string ID;
  std::string Name;
  std::string Path;
  std::string LinkID;
  // Shared view only: the account may read but change nothing.
  bool ReadOnly = false;
  friend bool operator==(const Root&, const Root&) = default;
};

struct Link {
  std::string ID;
  std::string OwnerID;
  std::string Workspace;
  std::string AccountName;
  std::string Email;
  std::string WorkspaceName;
  std::string Secret;
  util::Time LinkedAt;
  friend bool operator==(const Link&, const Link&) = default;
};

struct Notice {
  std::string Kind;
  std::string LinkID;
  std::string Secret;
  std::string RootID;
  friend bool operator==(const Notice&, const Notice&) = default;
};

struct Data {
  std::string HelperID;
  std::int64_t Port = 0;
  std::string APIBase;
  List<std::string> AllowedOrigins;
  List<std::string> PublicKeys;
  List<Root> Roots;
  List<Link> Links;
  List<Notice> Pending;
  std::string AdminSecret;
  std::string Lang;
  // Sharing paused by the owner: no file route answers until resumed.
  bool Paused = false;
  std::optional<Link> OldLink;
  friend bool operator==(const Data&, const Data&) = default;
};

// The file's text for a record: two-space indentation, members in a fixed order, no final newline.
// A text that is not UTF-8 (a path from a POSIX command line, say) fails rather than be stored as
// some other text.
util::Result<std::string> Encode(const Data& d);
// Reads the file's text leniently; syntax errors and values of the wrong type fail.
util::Result<Data> Decode(std::string_view text);

// A share as the settings file writes it: id, name, path, and linkId unless empty.
util::json::Value EncodeRoot(const Root& r);

// The default name of a share: "D:" for a drive's root, "/" for the root, else the last element.
std::string displayName(std::string_view absPath);

// A fresh link code: four and four characters of an alphabet without look-alikes.
std::string newCode();

// <user config folder>/OrvaneHelper/config.json.
util::Result<std::string> DefaultPath();

class Store {
 public:
  using Change = std::function<util::Result<>(Data&)>;

  // Reads or creates the settings file, fills defaults and carries the older layout over, under
  // the lock, so programs starting on a new file together agree on one helper id and admin
  // secret. A complete file opens even where the lock file cannot be made (a folder that may not
  // be written to); only its changes fail there.
  static util::Result<std::unique_ptr<Store>> Open(const std::string& path);

  // The record as this store last read or wrote it, never changed after: a save swaps in a new
  // one, so a reader neither waits for a save nor sees half of one. A change another program
  // wrote meanwhile shows after this store's next Update.
  std::shared_ptr<const Data> Snapshot() const;
  // A copy of the snapshot.
  Data Get() const { return *Snapshot(); }
  // Takes the lock (waiting for another holder as long as it takes), applies `change` and
  // rewrites the file; readers see the new record once it is saved. The change starts from the file
  // when another program rewrote it since this store last read or wrote it: what that file lacks
  // is kept from this store's record (the helper id, admin secret, port and origins that readers
  // rely on), and a file that no longer reads fails the update and is left alone. Nothing
  // changes when the change or the save fails. A change must not call Update itself: it would
  // wait for the lock its own caller holds.
  util::Result<> Update(const Change& change);

  // Look-ups by identity: copies, or nothing.
  std::optional<config::Root> Root(std::string_view id) const;
  std::optional<config::Link> Link(std::string_view id) const;
  // The first link of the account whose workspace is the given one or empty (any workspace).
  std::optional<config::Link> LinkFor(std::string_view owner, std::string_view workspace) const;

  // Shares a folder with a link; sharing the same folder with the same link again gives back the
  // existing share. ErrNotFolder for a path that is not a folder, ErrUnknownLink for a link that
  // is not there.
  util::Result<config::Root> AddRoot(std::string_view path, std::string_view name,
                                     std::string_view linkID, bool readOnly = false);
  // Makes a share view only, or lets the account change files again; ErrUnknownRoot when there
  // is no such share.
  util::Result<> SetReadOnly(std::string_view id, bool readOnly);
  // Pauses sharing, or resumes it; it lasts across restarts.
  util::Result<> SetPaused(bool paused);
  util::Result<> RemoveRoot(std::string_view id);
  util::Result<> AddLink(const config::Link& link);
  // Removes the link and every folder shared with it.
  util::Result<> RemoveLink(std::string_view id);
  // Removes every queued notice equal to this one.
  util::Result<> DropNotice(const Notice& notice);

  // The current link code and its expiry; a new one when there is none or it has expired.
  std::pair<std::string, util::Instant> LinkCode(const util::Instant& now);
  // A new code in place of any current one.
  std::pair<std::string, util::Instant> NewLinkCode(const util::Instant& now);
  // Accepts the current, unexpired code once, typed in any case, with or without hyphens.
  bool UseLinkCode(std::string_view typed, const util::Instant& now);
  const std::string& path() const { return path_; }

  // Replaces the writer, so tests can make a save fail or count saves.
  void setWriterForTest(std::function<util::Result<>(const std::string&, std::string_view)> w) {
    writer_ = std::move(w);
  }

 private:
  explicit Store(std::string path);
  // The lock on the file beside the settings, with the settings' folder made first.
  util::Result<sys::FileLock> lock() const;
  // The record a change starts from; under the lock.
  util::Result<Data> latest() const;
  // Writes `d` and makes it the store's record; under the lock, and updateMu_ once the store is
  // shared.
  util::Result<> save(Data d);

  std::string path_;
  // Takes this program's updates in turn; taken before the file lock, never after it.
  std::mutex updateMu_;
  // Guards only the pointer: held for its copy or its swap, never across a read or a save.
  mutable std::mutex snapshotMu_;
  std::shared_ptr<const Data> data_ = std::make_shared<const Data>();
  // The file's text as this store last read or wrote it; none when it found no file. Only
  // updates use it.
  std::optional<std::string> text_;
  std::function<util::Result<>(const std::string&, std::string_view)> writer_;

  // The link code lives only in memory; never held together with the other locks.
  mutable std::mutex codeMu_;
  std::string linkCode_;
  util::Instant codeExpires_;
};

}  // namespace config
