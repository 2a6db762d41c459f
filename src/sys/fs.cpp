#include "sys/fs.h"

#include <filesystem>

namespace sys {

void RemoveLeftSaves(const std::string& path) {
  const std::filesystem::path file = ToPath(path);
  const std::string prefix = FromPath(file.filename()) + kTempInfix;
  std::error_code ec;
  std::filesystem::directory_iterator it(file.has_parent_path() ? file.parent_path() : ".", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = FromPath(it->path().filename());
    if (name.size() != prefix.size() + 16 || !name.starts_with(prefix) ||
        name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos)
      continue;
    std::error_code gone;
    std::filesystem::remove(it->path(), gone);
  }
}

std::string ShortPath(std::string_view path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
  // Only a drive letter makes the short form; a volume named by its GUID has no other form.
  if (path.starts_with("\\\\?\\") && path.size() >= 6 && path[5] == ':')
    return std::string(path.substr(4));
  return std::string(path);
}

}  // namespace sys
