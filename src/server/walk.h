// Walking a folder tree by name, for searches and counts: bounded by the visitor, never entering
// a link.
#pragma once

#include <algorithm>
#include <string>

#include "paths/paths.h"
#include "server/items.h"
#include "sys/dir.h"

namespace server {

enum class Step { kEnter, kSkip, kStop };

namespace detail {

// Depth first, names in byte order, a folder before its content; link-like entries are shown to
// `visit` but never entered. Unreadable folders are passed over. False once `visit` stopped.
template <class Visit>
bool walkFolder(const std::string& dir, const std::string& id, Visit& visit, bool namesOnly) {
  auto entries = namesOnly ? sys::ReadDirNames(dir) : sys::ReadDir(dir);
  if (!entries) return true;
  std::sort(entries->begin(), entries->end(),
            [](const sys::FileInfo& a, const sys::FileInfo& b) { return a.name < b.name; });
  for (const sys::FileInfo& e : *entries) {
    const std::string child = childPath(id, e.name);
    const Step step = visit(child, e, dir);
    if (step == Step::kStop) return false;
    if (step == Step::kEnter && e.isDir && !e.isLink &&
        !walkFolder(paths::Join(dir, {e.name}), child, visit, namesOnly))
      return false;
  }
  return true;
}

}  // namespace detail

// Walks below `start`, whose id is `id`, calling `visit(id, entry, folderPath)` for each entry;
// a start that is missing, not a folder or a link gives nothing. With `namesOnly` the entries
// carry only what the listing itself tells.
template <class Visit>
void walk(const std::string& start, const std::string& id, Visit visit, bool namesOnly = false) {
  auto info = sys::StatNoFollow(start);
  if (!info || info->isLink || !info->isDir) return;
  detail::walkFolder(start, id, visit, namesOnly);
}

}  // namespace server
