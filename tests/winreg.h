// Reading back what the program wrote to the registry, in keys of the test's own (Windows only).
#pragma once

#include <windows.h>

#include <optional>
#include <random>
#include <string>

#include "sys/utf16.h"

namespace testing_support {

// A key under HKEY_CURRENT_USER\Software\OrvaneTest of this test alone, removed with everything
// below it afterwards. It is not created here: the code under test makes what it needs.
class TestKey {
 public:
  TestKey() {
    std::random_device rd;
    path_ = "Software\\OrvaneTest\\" + std::to_string(rd()) + std::to_string(rd());
  }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  ~TestKey() {
    RegDeleteTreeW(HKEY_CURRENT_USER, sys::Widen(path_).c_str());
    // The shared parent goes with the last test that used it.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\OrvaneTest");
  }
  std::string Path(const std::string& below = "") const {
    return below.empty() ? path_ : path_ + "\\" + below;
  }

 private:
  std::string path_;
};

inline bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, sys::Widen(path).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// A REG_SZ value; nullopt when it is missing or of another type.
inline std::optional<std::string> ReadString(const std::string& key, const std::string& name) {
  DWORD type = 0, size = 0;
  const std::wstring k = sys::Widen(key), n = sys::Widen(name);
  if (RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_ANY, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  std::wstring data(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_REG_SZ, nullptr, data.data(),
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  data.resize(wcsnlen(data.c_str(), data.size()));
  return sys::Narrow(data);
}

inline std::optional<DWORD> ReadDword(const std::string& key, const std::string& name) {
  DWORD data = 0, size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, sys::Widen(key).c_str(), sys::Widen(name).c_str(),
                   RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return data;
}

}  // namespace testing_support
