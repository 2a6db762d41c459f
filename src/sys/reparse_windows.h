// What the Windows file code shares: the one rule for which reparse points lead somewhere else,
// and the final path of an open handle (Windows builds only).
#pragma once

#include <windows.h>

#include <string>

#include "sys/error.h"

namespace sys {

// Name surrogates lead somewhere else (symbolic links, junctions, mount points): they are links,
// never entered, copied or followed by a walk. Every other kind (cloud placeholders, deduplicated
// and compressed files) is the file or folder itself. A tag of 0 is no tag at all: it comes from a
// system that marks a link without saying what kind it is (Wine shows its host's symbolic links
// that way), and entering one could lead anywhere.
inline bool LinkLike(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// The reparse tag of the item at `path` (a link at its end not followed), 0 when it has none or
// the query fails.
DWORD ReparseTagOf(const std::wstring& path);

// The handle's path with every link resolved, in the long form the system answers with. Where
// the normalized name cannot be had (a share with a folder the user may not read, some RAM disks)
// the name it was opened by stands in; a volume without a drive letter is named by its GUID.
util::Result<std::wstring> FinalPathOfHandle(HANDLE h, const std::string& shown);

// Streams the rest of `in` into `out` and gives `out` the modification time `modified`.
util::Result<> CopyContent(HANDLE in, HANDLE out, FILETIME modified, const std::string& from,
                           const std::string& to);

}  // namespace sys
