// Naming and describing items of shared folders: shared by every file route.
#pragma once

#include <string>
#include <string_view>

#include "sys/dir.h"
#include "sys/error.h"

namespace server {

// The cleaned relative path as an item id: elements joined by "/", "" for the root; ErrOutside
// for paths that try to leave it.
util::Result<std::string> cleanRel(std::string_view rel);

// The id of the entry `name` inside the folder with id `folderID`.
std::string childPath(std::string_view folderID, std::string_view name);

// The id of the folder that holds the item `id`: "" for an item at the top.
std::string parentID(std::string_view id);

// The id of `path`, which lies below the root's path.
std::string relInside(std::string_view rootPath, std::string_view path);

// One of the reserved names directly inside a root, never listed, searched or counted.
bool isHiddenTop(std::string_view id);

// The MIME type of a name's extension, "" when there is none.
std::string mimeFor(std::string_view name);

// The description of an item appended as compact JSON: id, name, type, size, mimeType (when
// known), modifiedAt. Answers are written as text, since a listing may hold very many.
void appendEntry(std::string& out, std::string_view id, const sys::FileInfo& info);

// Entries gathered for an answer that lists items: {"items":[...], then further members}.
class EntryList {
 public:
  EntryList() { text_ = "{\"items\":["; }
  void reserve(size_t entries) { text_.reserve(entries * 160); }
  void add(std::string_view id, const sys::FileInfo& info);
  // The answer's text; `members` are the further members, each led by a comma.
  std::string finish(std::string_view members = "") &&;

 private:
  std::string text_;
  bool empty_ = true;
};

// The Content-Disposition value that makes a browser save the file under `name`.
std::string contentDisposition(std::string_view name);

// "Already exists" for the item at `path`.
util::Error alreadyExists(const std::string& path);

// Free for a new item: nothing there, or a file where a folder on the way should be.
bool missing(const util::Error& e);

}  // namespace server
