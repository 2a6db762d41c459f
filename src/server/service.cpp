/*
 * Implements the state and checks the modules share: the pause switch, the known update, the
 * owner's address and the path from a caller's request to a held folder or item. A file request
 * first has its root matched to the caller's link, then its path split into elements and opened
 * below that root. The lookup by name runs only when that fails, mainly to find the right error.
 */
#include "server/service.h"

#include "paths/paths.h"
#include "server/answers.h"
#include "server/bin.h"
#include "server/items.h"
#include "sys/fs.h"
#include "sys/log.h"
#include "util/text.h"

namespace server {

// Members are initialised in the order the class declares them, so `options_` is ready before the
// bins, usage cache and sessions take parts of it. They must read `options_`, since the parameter
// has been moved from. The sessions keep a reference to its clock. A failed load of the activity
// file is only logged and does not stop the service.
Service::Service(config::Store& store, std::string version, int port, Options options)
    : store_(store),
      version_(std::move(version)),
      port_(port),
      options_(std::move(options)),
      bins_(options_.hooks.binChange),
      usage_(options_.now, options_.hooks.countWait),
      sessions_(options_.now),
      activity_(sys::FromPath(sys::ToPath(store.path()).parent_path() / "activity.json")) {
  if (auto loaded = activity_.Load(); !loaded) sys::Log("activity: " + loaded.error().message());
}

std::string Service::ownOrigin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

bool Service::isOwnOrigin(std::string_view origin) const {
  const std::string p = std::to_string(port_);
  return util::EqualFold(origin, "http://127.0.0.1:" + p) ||
         util::EqualFold(origin, "http://localhost:" + p);
}

std::string Service::AdminURL() {
  // The code is hexadecimal: it needs no escaping.
  return ownOrigin() + "/admin/enter?k=" + sessions_.NewCode();
}

util::Result<> Service::SetPaused(bool paused) {
  // The setting is stored first: if that fails, the error is returned and the listener is not told
  // of a change that did not happen.
  if (auto set = store_.SetPaused(paused); !set) return set;
  if (options_.pauseChanged) options_.pauseChanged(paused);
  return {};
}

std::optional<Release> Service::update() const {
  std::lock_guard lock(updateMu_);
  return update_;
}

void Service::SetUpdate(std::optional<Release> release) {
  std::lock_guard lock(updateMu_);
  update_ = std::move(release);
}

std::optional<config::Root> Service::rootFor(const Caller& caller, std::string_view id) const {
  auto root = store_.Root(id);
  // A root of another link gives the same empty answer as an unknown id, so a caller cannot learn
  // that it exists.
  if (!root || root->LinkID != caller.link.ID) return std::nullopt;
  return root;
}

util::Result<std::pair<config::Root, std::string>> Service::resolve(const Caller& caller,
                                                                    std::string_view rootID,
                                                                    std::string_view rel) const {
  auto root = rootFor(caller, rootID);
  if (!root) return std::unexpected(errNoSharedFolder);
  // Names that are not UTF-8 are never listed, so none can be asked for.
  if (!util::ValidUTF8(rel))
    return std::unexpected(
        sys::SystemError("not UTF-8", std::make_error_code(std::errc::no_such_file_or_directory)));
  auto path = paths::Resolve(root->Path, rel);
  if (!path) return std::unexpected(path.error());
  return std::pair{*root, *path};
}

namespace {

// The folder `elements` of `root` held below the root, for the item `id` (its name set later for
// an item); the recycle folder stays out of reach unless `bin`.
util::Result<Held> hold(const config::Root& root, const std::vector<std::string>& elements,
                        std::string id, bool bin) {
  auto beneath = paths::Beneath::Open(root.Path, bin ? "" : kRecycleDir);
  if (!beneath) return std::unexpected(beneath.error());
  auto folder = beneath->Folder(elements);
  if (!folder) return std::unexpected(folder.error());
  return Held{root, std::move(*beneath), std::move(*folder), "", std::move(id), std::nullopt};
}

}  // namespace

// `holdIt` can run twice for one request, so it must not use up what it captures; both callers
// below split `rel` afresh inside their lambdas for that reason.
template <class Hold>
util::Result<Held> Service::holdChecked(const Caller& caller, std::string_view rootID,
                                        std::string_view rel, Hold holdIt) const {
  auto root = rootFor(caller, rootID);
  // An unknown root or a name that is not UTF-8 skips the first attempt and gets its error from
  // `resolve`.
  if (root && util::ValidUTF8(rel))
    // What is held is proven inside by its own handle, so most requests need nothing more.
    if (auto held = holdIt(*root)) return held;
  // The check by name gives a failure its cause (outside, missing); the hold's own failure
  // stands where the names themselves are fine.
  auto resolved = resolve(caller, rootID, rel);
  if (!resolved) return std::unexpected(resolved.error());
  // The names were fine, so the hold is tried once more; it can succeed now if the folder changed
  // in between, and otherwise its own error is the answer.
  return holdIt(resolved->first);
}

util::Result<Held> Service::holdFolder(const Caller& caller, std::string_view rootID,
                                       std::string_view rel, bool bin) const {
  return holdChecked(caller, rootID, rel, [&](const config::Root& root) -> util::Result<Held> {
    auto elements = paths::Clean(rel);
    if (!elements) return std::unexpected(elements.error());
    return hold(root, *elements, cleanRel(rel).value_or(""), bin);
  });
}

util::Result<Held> Service::holdItem(const Caller& caller, std::string_view rootID,
                                     std::string_view rel) const {
  return holdChecked(caller, rootID, rel, [&](const config::Root& root) -> util::Result<Held> {
    auto elements = paths::Clean(rel);
    if (!elements) return std::unexpected(elements.error());
    auto id = cleanRel(rel);
    if (!id) return std::unexpected(id.error());
    // For "docs/a/report.txt" the name is "report.txt" and the elements left are "docs" and "a",
    // the folder to hold. The name must be copied before the last element is removed.
    const std::string name = elements->empty() ? "" : elements->back();
    if (!elements->empty()) elements->pop_back();
    auto held = hold(root, *elements, *id, false);
    if (!held) return std::unexpected(held.error());
    held->name = name;
    // The item is opened from the folder already held, not from a path looked up again, and both
    // stay together in the result. An item that cannot be opened fails the whole hold.
    auto item = held->beneath.Item(held->folder, held->name);
    if (!item) return std::unexpected(item.error());
    held->item = std::move(*item);
    return held;
  });
}

}  // namespace server
