// What every operation that changes a shared folder shares: the request body, the check of new
// names, the conflict policies, and the tree operations behind moving and copying.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/dir.h"
#include "sys/error.h"
#include "util/json.h"

namespace server {

// The JSON body of every changing request but the upload; each handler uses the members it needs.
struct ItemRequest {
  std::string root;
  std::string path;
  std::vector<std::string> paths;
  std::string name;
  std::string toRoot;
  std::string toPath;
  std::string conflict;
  std::vector<std::string> ids;
  bool forever = false;  // "permanent"
};

sys::Result<> decodeJSON(const util::json::Value& v, ItemRequest& req);

inline constexpr std::string_view kFail = "fail";
inline constexpr std::string_view kReplace = "replace";
inline constexpr std::string_view kKeepBoth = "keep_both";

// "replace" and "keep_both" exactly as written; anything else, "" included, is "fail".
std::string_view conflictPolicy(std::string_view text);

// Nothing for a name that may be created, or a bad request with the message to show. The name is
// trimmed first.
sys::Result<> validName(std::string_view name);

// Where an item called `name` goes in `folder` under `policy`: the plain name while it is free or
// with "replace", the first free numbered name with "keep_both", "already exists" with "fail".
sys::Result<std::string> target(const std::string& folder, const std::string& name,
                                std::string_view policy);

// The first free name of the form "stem (n).ext" in `folder`, n from 2; "already exists" once a
// bounded number of candidates were all taken.
sys::Result<std::string> uniqueName(const std::string& folder, const std::string& name);

// Renames `from` over `to`, which may be a file or an empty folder; a folder with content stays
// and gives "already exists".
sys::Result<> replaceFile(const std::string& from, const std::string& to);

// Moves an item to `to`, where nothing is: one rename on the same volume, otherwise a copy and
// the removal of the source. A failed copy is removed again and leaves the source as it was. Never
// replaces an item that took the place of `to` meanwhile.
sys::Result<> moveTree(const std::string& from, const std::string& to);

// Copies an item to `to`, where nothing is. Links are neither copied nor followed, at any depth;
// times are carried over; copies are never read-only. A copy that fails part-way is removed.
sys::Result<> copyTree(const std::string& from, const std::string& to);

// Copies one file to `to`, where nothing is; a failure removes the partial file.
sys::Result<> copyFile(const std::string& from, const std::string& to);

// The folder that holds `path`; a root is its own parent.
std::string parentOf(const std::string& path);

// Creates a folder of the share and its missing parents, as ordinary folders with the usual
// permissions.
sys::Result<> makeFolders(const std::string& path);

}  // namespace server
