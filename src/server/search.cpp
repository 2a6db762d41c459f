/*
 * Answers two read-only questions about a caller's shared folder: which items below it carry a
 * given text in their names, and how much it holds. A search gets a held folder from the shared
 * service, walks the tree below it and collects matches into an EntryList that becomes the JSON
 * answer. A usage request takes its figures from the drive itself or from the shared usage cache.
 * Both depend on the caller's own roots, so another link's folder is answered like an unknown one.
 */
#include "server/search.h"

#include <charconv>

#include "server/answers.h"
#include "server/items.h"
#include "server/walk.h"
#include "sys/volume.h"
#include "util/text.h"

namespace server {

namespace {

constexpr int kDefaultLimit = 200;
constexpr int kMaxLimit = 1000;
constexpr auto kSearchTime = std::chrono::seconds(8);

// 1 to 1000 as decimal digits; anything else gives the default.
int searchLimit(std::string_view text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be one number in range: "50" gives 50, while "50x" stops before its end
  // and "1001" exceeds the maximum, so both give 200 rather than a clamped value.
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMaxLimit)
    return kDefaultLimit;
  return n;
}

}  // namespace

void SearchModule::Register(Routes& routes) {
  routes.Token("GET /v1/search", this, &SearchModule::search);
  routes.Token("GET /v1/usage", this, &SearchModule::usage);
}

void SearchModule::search(http::ResponseWriter& w, http::Request& r, const Caller& caller) const {
  // Lowered here and compared with lowered names below, so letter case does not matter. An empty
  // text would be found in every name, hence the refusal.
  const std::string q = util::ToLower(util::TrimSpace(r.Query("q")));
  if (q.empty()) return writeErrorFor(w, badRequest("Type what to look for"));
  const int limit = searchLimit(r.Query("limit"));
  auto rel = cleanRel(r.Query("path"));
  if (!rel) return writeErrorFor(w, rel.error());
  auto held = core_.holdFolder(caller, r.Query("root"), *rel);
  // Nothing to search is found nowhere: a missing folder, or a file in its place.
  if (!held && missing(held.error()))
    return writeJSONText(w, 200, "{\"items\":[],\"truncated\":false}\n");
  if (!held) return writeErrorFor(w, held.error());

  const util::Instant deadline = core_.now() + kSearchTime;
  EntryList items;
  int found = 0;
  bool truncated = false;
  std::string name;
  // Names decide; only a match costs a status query for its size and time.
  walk(
      held->folder.path(), *rel,
      [&](const std::string& id, const sys::FileInfo& e, const sys::WalkDir& dir) {
        if (e.isLink || isHiddenTop(id) || !util::ValidUTF8(e.name)) return Step::kSkip;
        name.clear();
        util::AppendLower(name, e.name);
        if (name.find(q) != std::string::npos) {
          // An item whose status cannot be read, perhaps because it vanished meanwhile, is left
          // out and does not count towards the limit.
          if (auto full = dir.StatNoFollow(e.name)) {
            items.add(id, *full);
            ++found;
          }
        }
        // Truncated means the walk was stopped, not that more matches exist: with a limit of 200,
        // the 200th match sets it even if it was the last one.
        if (found >= limit || deadline.Before(core_.now())) {
          truncated = true;
          return Step::kStop;
        }
        return Step::kEnter;
      },
      false);
  writeJSONText(
      w, 200, std::move(items).finish(truncated ? ",\"truncated\":true" : ",\"truncated\":false"));
}

void SearchModule::usage(http::ResponseWriter& w, http::Request& r, const Caller& caller) const {
  auto root = core_.rootFor(caller, r.Query("root"));
  if (!root) return writeErrorFor(w, errNoSharedFolder);
  const sys::Space space = core_.options().driveSpace(root->Path);
  nlohmann::json out;
  out["freeBytes"] = space.free;
  out["totalBytes"] = space.total;
  if (sys::IsDriveRoot(root->Path)) {
    // A whole drive is never walked: its figures alone say how full it is.
    out["complete"] = space.total > 0;
    out["drive"] = true;
    out["files"] = 0;
    out["folders"] = 0;
    // Free space above the total would make the difference negative, so it gives 0; a total of 500
    // with 120 free gives 380.
    out["usedBytes"] = space.total >= space.free ? space.total - space.free : 0;
  } else {
    const Counted c = core_.usage().cached(root->ID, root->Path);
    out["complete"] = c.complete;
    out["files"] = c.files;
    out["folders"] = c.folders;
    out["usedBytes"] = c.bytes;
  }
  writeJSON(w, 200, out);
}

}  // namespace server
