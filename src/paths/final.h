// The steps behind Resolve. The two queries that touch the disk have one implementation per
// platform (final_posix.cpp, final_windows.cpp); the rest is shared.
#pragma once

#include <string>
#include <string_view>

#include "sys/error.h"

namespace paths {

// The final path of an existing item: every link, junction and mount point on the way resolved,
// also one at its end. A dangling link gives the not-found error of opening it.
util::Result<std::string> finalPath(std::string_view path);

// Whether the item exists, without following a link at its end (a link counts as existing
// itself): false when it or a folder on its way is missing, an error for any other failure.
util::Result<bool> existsNoFollow(std::string_view path);

// `path` with its longest existing prefix replaced by that prefix's final path, the missing
// elements appended unchanged; the path itself when nothing of it exists.
util::Result<std::string> evalExisting(std::string_view path);

}  // namespace paths
