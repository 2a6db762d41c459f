#include "sys/fs.h"
#include "sys/mime.h"

namespace sys {

void addSystemMimeTypes(MimeTable& table) {
  // The file is optional: without it the built-in list stands alone.
  auto text = ReadFile("/etc/mime.types");
  if (!text) return;
  for (const auto& [extension, type] : ParseMimeTypes(*text)) table.Set(extension, type);
}

}  // namespace sys
