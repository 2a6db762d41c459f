// The shared folders of the caller's link, how file answers name and describe items, and the
// read-only operations: listing, describing and reading.
#include <algorithm>
#include <filesystem>

#include "http/file_content.h"
#include "http/serve_content.h"
#include "paths/paths.h"
#include "server/files.h"
#include "server/recycle.h"
#include "server/server.h"
#include "sys/dir.h"
#include "sys/fs.h"
#include "sys/mime.h"
#include "util/text.h"

namespace server {

namespace {

const std::array<std::string_view, 5> kReservedTop = {".orvane-helper-recycle", ".orvane-recycle",
                                                      ".orvane-disk.json", "$RECYCLE.BIN",
                                                      "System Volume Information"};

}  // namespace

util::Result<std::string> cleanRel(std::string_view rel) {
  auto elements = paths::Clean(rel);
  if (!elements) return std::unexpected(elements.error());
  std::string out;
  for (const std::string& e : *elements) {
    if (!out.empty()) out += '/';
    out += e;
  }
  return out;
}

std::string childPath(std::string_view folderID, std::string_view name) {
  if (folderID.empty()) return std::string(name);
  return std::string(folderID) + "/" + std::string(name);
}

std::string relInside(std::string_view rootPath, std::string_view path) {
  const std::string root = paths::CleanPath(rootPath), p = paths::CleanPath(path);
  if (!paths::Within(root, p) || p.size() <= root.size()) return "";
  std::string rel = p.substr(root.size());
  while (!rel.empty() && paths::IsSeparator(rel.front())) rel.erase(rel.begin());
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

bool isHiddenTop(std::string_view id) {
  // Compared as the file system compares names: where case is ignored, every spelling of a
  // reserved name is that folder.
  return id.find('/') == std::string_view::npos &&
         std::any_of(kReservedTop.begin(), kReservedTop.end(),
                     [&](std::string_view reserved) { return paths::SamePath(id, reserved); });
}

std::string mimeFor(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string_view ext = name.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return "";
  return sys::MimeType(ext);
}

util::json::Value entryFor(std::string_view id, const sys::FileInfo& info) {
  util::json::Value e = util::json::Value::object();
  e["id"] = id;
  e["name"] = info.name;
  e["type"] = info.isDir ? "folder" : "file";
  e["size"] = info.isDir ? 0 : info.size;
  if (!info.isDir) {
    if (std::string mime = mimeFor(info.name); !mime.empty()) e["mimeType"] = mime;
  }
  e["modifiedAt"] = util::FormatRFC3339(util::Time::FromSys(info.modified));
  return e;
}

void appendEntry(std::string& out, std::string_view id, const sys::FileInfo& info) {
  out += "{\"id\":";
  util::json::AppendString(out, id);
  out += ",\"name\":";
  util::json::AppendString(out, info.name);
  if (info.isDir) {
    out += ",\"type\":\"folder\",\"size\":0";
  } else {
    out += ",\"type\":\"file\",\"size\":";
    out += std::to_string(info.size);
    if (std::string mime = mimeFor(info.name); !mime.empty()) {
      out += ",\"mimeType\":";
      util::json::AppendString(out, mime);
    }
  }
  out += ",\"modifiedAt\":";
  util::json::AppendString(out, util::FormatRFC3339(util::Time::FromSys(info.modified)));
  out += '}';
}

std::optional<config::Root> Server::rootFor(const http::Request& r, std::string_view id) const {
  auto root = cfg_.Root(id);
  if (!root || root->LinkID != linkOf(r).ID) return std::nullopt;
  return root;
}

util::Result<std::pair<config::Root, std::string>> Server::resolve(const http::Request& r,
                                                                   std::string_view rootID,
                                                                   std::string_view rel) const {
  auto root = rootFor(r, rootID);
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
util::Result<Held> hold(config::Root root, const std::vector<std::string>& elements, std::string id,
                        bool bin) {
  auto beneath = paths::Beneath::Open(root.Path, bin ? "" : kRecycleDir);
  if (!beneath) return std::unexpected(beneath.error());
  auto folder = beneath->Folder(elements);
  if (!folder) return std::unexpected(folder.error());
  return Held{std::move(root), std::move(*beneath), std::move(*folder), "",
              std::move(id),   std::nullopt};
}

}  // namespace

util::Result<Held> Server::holdFolder(const http::Request& r, std::string_view rootID,
                                      std::string_view rel, bool bin) const {
  // The check by name gives the answers their causes (outside, missing); the check by handle
  // makes them hold for what is then used.
  auto resolved = resolve(r, rootID, rel);
  if (!resolved) return std::unexpected(resolved.error());
  auto elements = paths::Clean(rel);
  if (!elements) return std::unexpected(elements.error());
  return hold(std::move(resolved->first), *elements, cleanRel(rel).value_or(""), bin);
}

util::Result<Held> Server::holdItem(const http::Request& r, std::string_view rootID,
                                    std::string_view rel) const {
  auto elements = paths::Clean(rel);
  if (!elements) return std::unexpected(elements.error());
  // The item's own check by name: its answer (outside, missing) is the one the caller expects,
  // and it covers the folder that holds the item too.
  auto resolved = resolve(r, rootID, rel);
  if (!resolved) return std::unexpected(resolved.error());
  auto id = cleanRel(rel);
  if (!id) return std::unexpected(id.error());
  const std::string name = elements->empty() ? "" : elements->back();
  if (!elements->empty()) elements->pop_back();
  auto held = hold(std::move(resolved->first), *elements, *id, false);
  if (!held) return std::unexpected(held.error());
  held->name = name;
  auto item = held->beneath.Item(held->folder, held->name);
  if (!item) return std::unexpected(item.error());
  held->item = std::move(*item);
  return held;
}

void Server::roots(http::ResponseWriter& w, http::Request& r) {
  const config::Link link = linkOf(r);
  nlohmann::json list = nlohmann::json::array();
  for (const config::Root& root : cfg_.Get().Roots) {
    if (root.LinkID != link.ID) continue;
    const bool available = sys::Stat(root.Path).has_value();
    list.push_back(
        {{"available", available}, {"id", root.ID}, {"name", root.Name}, {"path", root.Path}});
  }
  writeJSON(w, 200, nlohmann::json{{"roots", list}});
}

void Server::list(http::ResponseWriter& w, http::Request& r) {
  auto rel = cleanRel(r.Query("path"));
  if (!rel) return failErr(w, rel.error());
  auto held = holdFolder(r, r.Query("root"), *rel);
  if (!held) return failErr(w, held.error());
  auto entries = held->folder.List();
  if (!entries) return failErr(w, entries.error());

  struct Item {
    std::string key;
    const sys::FileInfo* info;
  };
  std::vector<Item> items;
  items.reserve(entries->size());
  for (const sys::FileInfo& fi : *entries) {
    if ((rel->empty() && isHiddenTop(fi.name)) || !util::ValidUTF8(fi.name)) continue;
    items.push_back({util::ToLower(fi.name), &fi});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.info->isDir != b.info->isDir) return a.info->isDir;
    return a.key < b.key;
  });
  // A folder may hold a hundred thousand items: their text is written straight out rather than
  // built as JSON values first.
  std::string out = "{\"items\":[";
  out.reserve(items.size() * 160);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    appendEntry(out, childPath(*rel, items[i].info->name), *items[i].info);
  }
  out += "],\"path\":";
  util::json::AppendString(out, *rel);
  out += "}\n";
  writeJSONText(w, 200, std::move(out));
}

void Server::stat(http::ResponseWriter& w, http::Request& r) {
  auto rel = cleanRel(r.Query("path"));
  if (!rel) return failErr(w, rel.error());
  if (rel->empty()) {
    auto held = holdFolder(r, r.Query("root"), "");
    if (!held) return failErr(w, held.error());
    auto info = sys::Stat(held->folder.path());
    if (!info) return failErr(w, info.error());
    util::json::Value e = entryFor("", *info);
    e["name"] = held->root.Name;
    return writeJSON(w, 200, e);
  }
  auto held = holdItem(r, r.Query("root"), *rel);
  if (!held) return failErr(w, held.error());
  auto info = held->item->Info(held->name);
  if (!info) return failErr(w, info.error());
  writeJSON(w, 200, entryFor(*rel, *info));
}

// "attachment; filename*=UTF-8''" with the name percent-encoded byte by byte.
std::string contentDisposition(std::string_view name) {
  static constexpr std::string_view kKept = "$&+-.:=@_~";
  std::string out = "attachment; filename*=UTF-8''";
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void Server::readFile(http::ResponseWriter& w, http::Request& r) {
  auto rel = cleanRel(r.Query("path"));
  if (!rel) return failErr(w, rel.error());
  if (rel->empty()) return failErr(w, badRequest("Choose a file"));
  auto held = holdItem(r, r.Query("root"), *rel);
  if (!held) return failErr(w, held.error());
  auto file = http::FileContent::Reopen(*held->item);
  if (!file) return failErr(w, file.error());
  if (file->IsDir()) return failErr(w, badRequest("Choose a file, not a folder"));
  const std::string name = rel->substr(rel->rfind('/') + 1);
  if (r.Query("download") == "1") w.Header().Set("Content-Disposition", contentDisposition(name));
  w.Header().Set("Cache-Control", "no-store");
  auto served = http::ServeContent(w, r, name, file->ModTime(), *file, mimeFor);
  if (!served && !w.HeaderWritten()) failErr(w, served.error());
}

}  // namespace server
