// What every change of a shared folder shares: the check of new names, the conflict policies, and
// the tree operations behind moving, copying and recycling, all on held folders.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "paths/beneath.h"
#include "sys/dir.h"
#include "sys/error.h"
#include "sys/folder.h"

namespace server {

inline constexpr std::string_view kFail = "fail";
inline constexpr std::string_view kReplace = "replace";
inline constexpr std::string_view kKeepBoth = "keep_both";

// "replace" and "keep_both" exactly as written; anything else, "" included, is "fail".
std::string_view conflictPolicy(std::string_view text);

// Nothing for a name that may be created, or a bad request with the message to show. The name is
// trimmed first.
util::Result<> validName(std::string_view name);

// Where an item called `name` goes in `folder` under `policy`: the plain name while it is free or
// with "replace", the first free numbered name with "keep_both", "already exists" with "fail".
util::Result<std::string> target(const sys::Folder& folder, const std::string& name,
                                 std::string_view policy);

// The first free name of the form "stem (n).ext" in `folder`, n from 2; "already exists" once a
// bounded number of candidates were all taken.
util::Result<std::string> uniqueName(const sys::Folder& folder, const std::string& name);
util::Result<std::string> uniqueName(const std::string& folder, const std::string& name);

// A name for a temporary item: `prefix` and random hexadecimal digits.
std::string tempName(std::string_view prefix);

// Called after each entry a copy made, with the source folder and the entry's name: lets a test
// change the source while a copy runs.
using CopyHook = std::function<void(const sys::Folder& from, const std::string& name)>;

// Moves the entry `name` of `from` to `toName` in `to`, where nothing is: one rename on the same
// volume; only across volumes a copy and the removal of exactly what was copied. An item that
// appeared in the source during the copy stays there with the folders that hold it, and the
// removal's error is given. A failed copy is removed again and leaves the source as it was. Never
// replaces an item that took the destination's place meanwhile.
util::Result<> moveEntry(const sys::Folder& from, const std::string& name, const sys::Folder& to,
                         const std::string& toName, const CopyHook& hook = {});
util::Result<> moveTree(const std::string& from, const std::string& to);

// Copies an item to `toName` in `to`, where nothing is. Links are neither copied nor followed, at
// any depth; times are carried over; copies are never read-only. A copy that fails part-way is
// removed.
util::Result<> copyEntry(const sys::Folder& from, const std::string& name, const sys::Folder& to,
                         const std::string& toName);
util::Result<> copyTree(const std::string& from, const std::string& to);

// The entry `name` of `from` and the entry `toName` of `to`, both entered as folders (a link at
// the end refused), with what the first lists: for walks that carry one tree into another.
struct BothEntered {
  sys::Folder from, to;
  std::vector<sys::FileInfo> entries;
};
util::Result<BothEntered> enterBoth(const sys::Folder& from, const std::string& name,
                                    const sys::Folder& to, const std::string& toName);

// Removes the entry `name` of `folder` with everything in it, and logs what it could not remove
// as the leftovers of `what`: for clean-ups whose failure changes no answer.
void removeLeftover(const sys::Folder& folder, const std::string& name, std::string_view what);

// Creates the folders `elements` below `folder` where they are missing, as ordinary folders with
// the usual permissions, and gives the last one held.
util::Result<sys::Folder> makeFolders(const sys::Folder& folder,
                                      const std::vector<std::string>& elements);
// makeFolders below a held root, the last folder proven by its handle to lie inside.
util::Result<sys::Folder> makeFoldersBeneath(const paths::Beneath& root,
                                             const std::vector<std::string>& elements);

}  // namespace server
