/*
 * Backs the link helpers with plain POSIX calls, where a false result means that the call itself
 * failed.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "link.h"
#include "sys/fs.h"

namespace testing_support {

bool MakeFolderLink(const std::string& target, const std::string& at) {
  return ::symlink(target.c_str(), at.c_str()) == 0;
}

bool LinksActOnThemselves() {
  return true;
}

bool LongFinalPaths() {
  return true;
}

bool MakeNamedPipe(const std::string& at) {
  return ::mkfifo(at.c_str(), 0600) == 0;
}

void RemoveTree(const std::string& path) {
  // Takes the errors that remove_all would otherwise throw; leftovers go unreported.
  std::error_code ec;
  std::filesystem::remove_all(sys::ToPath(path), ec);
}

}  // namespace testing_support
