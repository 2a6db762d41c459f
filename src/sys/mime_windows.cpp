/*
 * Walks the subkeys of HKEY_CLASSES_ROOT by index and puts each extension that has a content type
 * into the table, replacing an entry already there.
 */
#include <windows.h>

#include "sys/mime.h"
#include "sys/utf16.h"

namespace sys {
namespace {

// The "Content Type" value of an extension's key, or "" when it has none.
std::wstring contentType(const wchar_t* key) {
  DWORD bytes = 0;
  for (;;) {
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    // The first try has room for one unit, so a longer value reports its size in bytes and the
    // loop retries with that room plus one unit.
    LSTATUS rc = RegGetValueW(HKEY_CLASSES_ROOT, key, L"Content Type", RRF_RT_REG_SZ, nullptr,
                              value.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      bytes = size;
      continue;
    }
    if (rc != ERROR_SUCCESS) return L"";
    // Cuts the string at its terminator, as the buffer is larger than the text.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
  }
}

}  // namespace

void addSystemMimeTypes(MimeTable& table) {
  // Key names are at most 255 characters.
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = static_cast<DWORD>(std::size(name));
    LSTATUS rc =
        RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) break;
    // Extension keys start with a dot; a lone "." names none.
    if (len < 2 || name[0] != L'.') continue;
    std::wstring type = contentType(name);
    if (!type.empty()) table.Set(Narrow({name, len}), Narrow(type));
  }
}

}  // namespace sys
