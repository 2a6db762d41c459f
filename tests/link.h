// Symbolic links to folders and other special items for the file tests, made however the
// platform allows.
#pragma once

#include <string>

namespace testing_support {

// Makes `at` a symbolic link to the folder `target` (both absolute); false where this build cannot
// make one, so the caller skips.
bool MakeFolderLink(const std::string& target, const std::string& at);

// Makes a named pipe at `at`; false where the file system has none, so the caller skips.
bool MakeNamedPipe(const std::string& at);

// Removes a folder with everything in it, links included, without following any link (a plain
// recursive removal may follow them on Windows and empty their targets).
void RemoveTree(const std::string& path);

}  // namespace testing_support
