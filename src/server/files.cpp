/*
 * Answers the read-only requests on shared folders: the roots of the caller's link, the entries of
 * one folder, the facts of one item and the bytes of one file. The handlers that take a path run
 * in the same order: cleanRel checks it, core_ holds the folder or item for this caller, and the
 * answer is built from what is held. The first failure is answered at once and ends the request.
 * The handlers are const and keep nothing between requests.
 */
#include "server/files.h"

#include <algorithm>

#include "http/file_content.h"
#include "http/serve_content.h"
#include "server/answers.h"
#include "server/items.h"
#include "server/watched.h"
#include "sys/dir.h"
#include "util/json.h"
#include "util/text.h"

namespace server {

void FilesModule::Register(Routes& routes) {
  routes.Token("GET /v1/roots", this, &FilesModule::roots);
  routes.Token("GET /v1/list", this, &FilesModule::list);
  routes.Token("GET /v1/stat", this, &FilesModule::stat);
  routes.Token("GET /v1/file", watched(core_, Op::kDownload, this, &FilesModule::readFile));
}

void FilesModule::roots(http::ResponseWriter& w, http::Request&, const Caller& caller) const {
  nlohmann::json list = nlohmann::json::array();
  const auto settings = core_.store().Snapshot();
  for (const config::Root& root : settings->Roots) {
    if (root.LinkID != caller.link.ID) continue;
    // A root whose folder cannot be reached is still listed, with "available" false.
    const bool available = sys::Stat(root.Path).has_value();
    nlohmann::json item = {
        {"available", available}, {"id", root.ID}, {"name", root.Name}, {"path", root.Path}};
    // Sent only when true, so a client has to read a missing member as false.
    if (root.ReadOnly) item["readOnly"] = true;
    list.push_back(std::move(item));
  }
  writeJSON(w, 200, nlohmann::json{{"roots", list}});
}

void FilesModule::list(http::ResponseWriter& w, http::Request& r, const Caller& caller) const {
  auto rel = cleanRel(r.Query("path"));
  if (!rel) return writeErrorFor(w, rel.error());
  auto held = core_.holdFolder(caller, r.Query("root"), *rel);
  if (!held) return writeErrorFor(w, held.error());
  auto entries = held->folder.List();
  if (!entries) return writeErrorFor(w, entries.error());

  // The lowered names lie one after another in `keys`, so that sorting a large folder moves small
  // plain records rather than strings.
  struct Item {
    // Offsets rather than views, because `keys` may move its storage while it grows. Names "B.txt"
    // then "a" give "b.txta" with {0, 5} and {5, 1}.
    size_t at, size;
    const sys::FileInfo* info;
  };
  std::string keys;
  std::vector<Item> items;
  items.reserve(entries->size());
  for (const sys::FileInfo& fi : *entries) {
    // Reserved names are left out at the root's top level only; names that are not valid UTF-8 are
    // left out at every level.
    if ((rel->empty() && isHiddenTop(fi.name)) || !util::ValidUTF8(fi.name)) continue;
    const size_t at = keys.size();
    util::AppendLower(keys, fi.name);
    items.push_back({at, keys.size() - at, &fi});
  }
  // Taken after the last append, since growing `keys` later could leave this view dangling.
  const std::string_view all = keys;
  // Folders come first, then names by their lowered bytes, so "b10" sorts before "b2".
  std::sort(items.begin(), items.end(), [all](const Item& a, const Item& b) {
    if (a.info->isDir != b.info->isDir) return a.info->isDir;
    return all.substr(a.at, a.size) < all.substr(b.at, b.size);
  });
  EntryList out;
  out.reserve(items.size());
  for (const Item& item : items) out.add(childPath(*rel, item.info->name), *item.info);
  std::string path = ",\"path\":";
  util::json::AppendString(path, *rel);
  writeJSONText(w, 200, std::move(out).finish(path));
}

void FilesModule::stat(http::ResponseWriter& w, http::Request& r, const Caller& caller) const {
  auto rel = cleanRel(r.Query("path"));
  if (!rel) return writeErrorFor(w, rel.error());
  if (rel->empty()) {
    auto held = core_.holdFolder(caller, r.Query("root"), "");
    if (!held) return writeErrorFor(w, held.error());
    auto info = sys::Stat(held->folder.path());
    if (!info) return writeErrorFor(w, info.error());
    // The root is shown by the name its owner gave the share.
    info->name = held->root.Name;
    return writeEntry(w, 200, "", *info);
  }
  auto held = core_.holdItem(caller, r.Query("root"), *rel);
  if (!held) return writeErrorFor(w, held.error());
  auto info = held->item->Info(held->name);
  if (!info) return writeErrorFor(w, info.error());
  writeEntry(w, 200, *rel, *info);
}

void FilesModule::readFile(http::ResponseWriter& w, http::Request& r, const Caller& caller) const {
  auto rel = cleanRel(r.Query("path"));
  if (!rel) return writeErrorFor(w, rel.error());
  if (rel->empty()) return writeErrorFor(w, badRequest("Choose a file"));
  auto held = core_.holdItem(caller, r.Query("root"), *rel);
  if (!held) return writeErrorFor(w, held.error());
  auto file = http::FileContent::Reopen(*held->item);
  if (!file) return writeErrorFor(w, file.error());
  if (file->IsDir()) return writeErrorFor(w, badRequest("Choose a file, not a folder"));
  // For "docs/a.txt" rfind gives 4 and the name starts at 5. Without a slash, npos + 1 wraps to 0
  // and the whole path is the name.
  const std::string name = rel->substr(rel->rfind('/') + 1);
  if (r.Query("download") == "1") w.Header().Set("Content-Disposition", contentDisposition(name));
  w.Header().Set("Cache-Control", "no-store");
  auto served = http::ServeContent(w, r, name, file->ModTime(), *file, mimeFor);
  // Once the header is out, a failure can no longer become an error answer.
  if (!served && !w.HeaderWritten()) writeErrorFor(w, served.error());
}

}  // namespace server
