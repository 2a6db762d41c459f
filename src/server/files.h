// Naming and describing items of shared folders: shared by every file operation.
#pragma once

#include <string>
#include <string_view>

#include "sys/dir.h"
#include "sys/error.h"
#include "util/json.h"

namespace server {

// The cleaned relative path as an item id: elements joined by "/", "" for the root; ErrOutside
// for paths that try to leave it.
util::Result<std::string> cleanRel(std::string_view rel);

// The id of the entry `name` inside the folder with id `folderID`.
std::string childPath(std::string_view folderID, std::string_view name);

// The id of `path`, which lies below the root's path.
std::string relInside(std::string_view rootPath, std::string_view path);

// One of the reserved names directly inside a root, never listed, searched or counted.
bool isHiddenTop(std::string_view id);

// The MIME type of a name's extension, "" when there is none.
std::string mimeFor(std::string_view name);

// The JSON description of an item: id, name, type, size, mimeType (when known), modifiedAt.
util::json::Value entryFor(std::string_view id, const sys::FileInfo& info);

// The same description appended as compact JSON text, for answers that hold very many of them.
void appendEntry(std::string& out, std::string_view id, const sys::FileInfo& info);

// The Content-Disposition value that makes a browser save the file under `name`.
std::string contentDisposition(std::string_view name);

}  // namespace server
