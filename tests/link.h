// Symbolic links to folders and other special items for the file tests, made however the
// platform allows.
#pragma once

#include <string>

namespace testing_support {

// Makes `at` a symbolic link to the folder `target` (both absolute); false where this build cannot
// make one, so the caller skips.
bool MakeFolderLink(const std::string& target, const std::string& at);

// Whether the program's own calls can act on such a link itself (rename it, remove it). Under
// Wine they cannot: it opens what a host's link leads to even when told to open the link itself,
// so a call that has to act on the link must fail there and leave its target alone.
bool LinksActOnThemselves();

// Whether the system tells final paths beyond the old length limit of 260 characters (Wine's
// answer stops there).
bool LongFinalPaths();

// Makes a named pipe at `at`; false where the file system has none, so the caller skips.
bool MakeNamedPipe(const std::string& at);

// Removes a folder with everything in it, links included, without following any link (a plain
// recursive removal may follow them on Windows and empty their targets).
void RemoveTree(const std::string& path);

}  // namespace testing_support
