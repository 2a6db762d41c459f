// File operations the settings and manifests need, with errors that keep the system's code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace sys {

// Paths are UTF-8 text inside the program; these convert at the boundary (a narrow std::string
// would be read in the ANSI code page on Windows). They never fail: on Windows bytes that are not
// UTF-8 and names with unpaired surrogates convert with replacement characters; on POSIX the bytes
// pass as they are.
std::filesystem::path ToPath(std::string_view utf8);
std::string FromPath(const std::filesystem::path& p);

// "\\?\UNC\server\share\x" becomes "\\server\share\x", "\\?\D:\x" becomes "D:\x"; any other path
// stays as it is: the form people know for a path the system gave in its long form.
std::string ShortPath(std::string_view path);

// The whole content of a file.
util::Result<std::string> ReadFile(const std::string& path);

// Creates a folder and its missing parents, owner-only where the file system keeps permissions.
util::Result<> MakeDirs(const std::string& path);

// What a save's temporary file is named beside the file it replaces: path + kTempInfix + 16
// random hexadecimal digits.
inline constexpr char kTempInfix[] = ".tmp-";

// Writes `data` to a new temporary file beside `path` (created exclusively, owner-only), flushes
// it to the disk and renames it over `path`, so a crash leaves either the old or the new content,
// never an empty file, and saves of one file at the same time each leave a whole file (the last
// rename wins; on Windows a rename meeting another one onto the same file may be refused, so
// saves that must all land are taken in turn, as the settings store does). A save that fails
// removes its temporary file. A read-only `path` is replaced too.
util::Result<> WriteFileAtomic(const std::string& path, std::string_view data);

// Removes the temporary files that saves of `path` left when their process ended before the
// rename. Only for a caller that holds the lock under which every save of `path` runs: otherwise
// it could take another save's file from under it. Failures are left for the next time.
void RemoveLeftSaves(const std::string& path);

}  // namespace sys
