// Path safety: every path the web application names is proven to lie inside its shared folder.
// Paths are UTF-8 text with the platform's own rules: "\", drive letters, network shares and
// case-insensitive names on Windows; "/" and exact names elsewhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"

namespace paths {

// A path that resolves outside the shared folder it was asked for.
extern const util::Error ErrOutside;

// The platform's separator.
extern const char kSeparator;
bool IsSeparator(char c);

// The leading volume name: "C:" or "\\server\share" on Windows, "" elsewhere.
std::string VolumeName(std::string_view path);

// The shortest lexically equal path: one separator between elements, no "." elements, ".."
// resolved against what precedes it, no trailing separator except at the root. "" becomes ".".
std::string CleanPath(std::string_view path);

// The last element, trailing separators removed; "." for "", a lone separator for the root.
std::string Base(std::string_view path);

// All but the last element, cleaned: the parent folder of a cleaned path. A volume's root is its
// own parent ("D:\\" on Windows, "/" elsewhere).
std::string Dir(std::string_view path);

bool IsAbs(std::string_view path);

// The path made absolute against the working folder, and cleaned.
util::Result<std::string> Abs(std::string_view path);

// Whether two cleaned paths name the same place as the file system compares names: ignoring case
// on Windows, exactly elsewhere.
bool SamePath(std::string_view a, std::string_view b);

// The elements of a relative path sent by the web application ("/" and "\" both separate it).
// Empty and "." elements drop out; "..", a ":" (drive letters, alternate streams) or a NUL anywhere
// gives ErrOutside: nothing is resolved lexically, so no spelling can climb out.
util::Result<std::vector<std::string>> Clean(std::string_view rel);

// `path` with the elements appended with the platform's separator, cleaned lexically.
std::string Join(std::string_view path, const std::vector<std::string>& elements);

// The item that `rel` names below the shared folder `root`, as the plain join of the two, once the
// item's final path (every link resolved, down to its nearest existing ancestor) is proven to lie
// inside the root's final path. ErrOutside when it does not; system errors pass through unchanged
// (a missing root, a dangling link, a denied query).
util::Result<std::string> Resolve(std::string_view root, std::string_view rel);

// Whether `target` is `base` or lies below it, element by element and compared as the file system
// compares names. Both are absolute; they are cleaned lexically first.
bool Within(std::string_view base, std::string_view target);

}  // namespace paths
