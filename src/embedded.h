#pragma once

// Read-only files compiled into the program (catalogues, page template, favicon).
// The bytes are generated at build time by orvane_embed (cmake/embed.cmake).

#include <span>
#include <string_view>

namespace embedded {

struct File {
  std::string_view name;  // path relative to the embedding folder, "/"-separated
  std::string_view data;  // exact bytes of the file
};

// The file named exactly `name`, or nullptr.
inline const File* find(std::span<const File> files, std::string_view name) {
  for (const File& file : files) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

}  // namespace embedded
