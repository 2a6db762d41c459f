// The few registry calls of the desktop, on keys under HKEY_CURRENT_USER, each key closed by its
// owner on every way out.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "sys/error.h"
#include "sys/owned.h"
#include "sys/utf16.h"

namespace desktop {

// The registry answers with its code rather than through GetLastError.
inline util::Error RegistryError(const std::string& context, LSTATUS rc) {
  return sys::SystemError(context, std::error_code(static_cast<int>(rc), std::system_category()));
}

struct RegistryKeyClose {
  using Value = HKEY;
  static constexpr Value none() noexcept { return nullptr; }
  static bool close(Value key) noexcept { return RegCloseKey(key) == ERROR_SUCCESS; }
};
using RegistryKey = sys::Owned<RegistryKeyClose>;

// Opens `path` under HKEY_CURRENT_USER with `access`, creating it and its parents when missing.
inline util::Result<RegistryKey> CreateRegistryKey(const std::string& path, REGSAM access) {
  HKEY key = nullptr;
  const LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, sys::Widen(path).c_str(), 0, nullptr, 0,
                                     access, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return std::unexpected(RegistryError("open " + path, rc));
  return RegistryKey(key);
}

// A REG_SZ value; the size counts the closing zero.
inline util::Result<> SetRegistryString(HKEY key, const std::string& name,
                                        const std::string& value) {
  const std::wstring data = sys::Widen(value);
  const LSTATUS rc = RegSetValueExW(key, sys::Widen(name).c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.c_str()),
                                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return std::unexpected(RegistryError("write " + name, rc));
  return {};
}

inline util::Result<> SetRegistryDword(HKEY key, const std::string& name, std::uint32_t value) {
  const DWORD data = value;
  const LSTATUS rc = RegSetValueExW(key, sys::Widen(name).c_str(), 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&data), sizeof data);
  if (rc != ERROR_SUCCESS) return std::unexpected(RegistryError("write " + name, rc));
  return {};
}

}  // namespace desktop
