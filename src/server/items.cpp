/*
 * Turns file system paths and entries into the ids and JSON text that file routes answer with. An
 * id is a path relative to a shared folder's root, with "/" between elements and "" for the root
 * itself, and the helpers that join, split and derive ids rely on that form. Listing text grows in
 * one string: EntryList opens the object, add puts in entries through appendEntry, and finish
 * closes it and gives the buffer away.
 */
#include "server/items.h"

#include <algorithm>
#include <array>

#include "paths/paths.h"
#include "sys/mime.h"
#include "util/json.h"
#include "util/text.h"
#include "util/time.h"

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

std::string parentID(std::string_view id) {
  const size_t slash = id.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(id.substr(0, slash));
}

// With root "/srv/data", the path "/srv/data/a/b.txt" leaves "/a/b.txt" after the cut and
// "a/b.txt" once the leading separator is gone. The root itself and a path outside it both give
// "", so a caller cannot tell those two apart from the result.
std::string relInside(std::string_view rootPath, std::string_view path) {
  const std::string root = paths::CleanPath(rootPath), p = paths::CleanPath(path);
  if (!paths::Within(root, p) || p.size() <= root.size()) return "";
  std::string rel = p.substr(root.size());
  while (!rel.empty() && paths::IsSeparator(rel.front())) rel.erase(rel.begin());
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

// Only the top level counts: "docs/$RECYCLE.BIN" holds a slash and so is not hidden.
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
  // The last dot may belong to a folder: "v1.2/readme" gives ".2/readme", whose slash shows that
  // the name has no extension.
  if (ext.find_first_of("/\\") != std::string_view::npos) return "";
  return sys::MimeType(ext);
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

void EntryList::add(std::string_view id, const sys::FileInfo& info) {
  if (!empty_) text_ += ',';
  empty_ = false;
  appendEntry(text_, id, info);
}

// Spends the list: the text is moved out, so this is called once, as std::move(list).finish(...),
// and nothing is added afterwards.
std::string EntryList::finish(std::string_view members) && {
  text_ += ']';
  text_ += members;
  text_ += "}\n";
  return std::move(text_);
}

// "attachment; filename*=UTF-8''" with the name percent-encoded byte by byte.
std::string contentDisposition(std::string_view name) {
  static constexpr std::string_view kKept = "$&+-.:=@_~";
  std::string out = "attachment; filename*=UTF-8''";
  // Unsigned, so that a byte above 127 still shifts to an index from 0 to 15 below: "é" in UTF-8
  // is C3 A9 and becomes "%C3%A9".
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

util::Error alreadyExists(const std::string& path) {
  return sys::SystemError(path, std::make_error_code(std::errc::file_exists));
}

bool missing(const util::Error& e) {
  return sys::IsNotExist(e) || e.code() == std::errc::not_a_directory;
}

}  // namespace server
