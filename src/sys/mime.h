// MIME types by file-name extension: the types registered on this system over a built-in list of
// common ones. Every text type carries "; charset=utf-8" unless it names its own charset.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sys {

// The type for an extension given with its dot, in any letter case; "" when none is known. The
// system's types are read once, at the first call.
std::string MimeType(std::string_view extension);

// A table of types keyed by lower-case extension.
class MimeTable {
 public:
  // The built-in list alone.
  static MimeTable Builtin();

  // Sets the type of an extension (with its dot), replacing what was there. A text type without
  // a charset gets "; charset=utf-8". Empty extensions or types are ignored.
  void Set(std::string_view extension, std::string_view type);

  std::string Find(std::string_view extension) const;

 private:
  std::unordered_map<std::string, std::string> types_;
};

// The (extension with its dot, type) pairs of a mime.types file: one type per line followed by its
// extensions, "#" starting a comment.
std::vector<std::pair<std::string, std::string>> ParseMimeTypes(std::string_view text);

// Adds the types this system registers to the table, over what it holds (one implementation per
// platform).
void addSystemMimeTypes(MimeTable& table);

}  // namespace sys
