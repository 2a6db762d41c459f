// Path safety: every path the web application names is proven to lie inside its shared folder.
// Paths are UTF-8 text with the platform's own rules: "\", drive letters, network shares and
// case-insensitive names on Windows; "/" and exact names elsewhere.
#pragma once

#include <string>
#include <string_view>

#include "sys/error.h"

namespace paths {

// A path that resolves outside the shared folder it was asked for.
extern const sys::Error ErrOutside;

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

bool IsAbs(std::string_view path);

// The path made absolute against the working folder, and cleaned.
sys::Result<std::string> Abs(std::string_view path);

// Whether two cleaned paths name the same place as the file system compares names: ignoring case
// on Windows, exactly elsewhere.
bool SamePath(std::string_view a, std::string_view b);

}  // namespace paths
