#include "sys/fs.h"

namespace sys {

std::string ShortPath(std::string_view path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
  // Only a drive letter makes the short form; a volume named by its GUID has no other form.
  if (path.starts_with("\\\\?\\") && path.size() >= 6 && path[5] == ':')
    return std::string(path.substr(4));
  return std::string(path);
}

}  // namespace sys
