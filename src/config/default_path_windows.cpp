#include <windows.h>

#include "config/config.h"
#include "sys/utf16.h"

namespace config {

// The roaming application-data folder, as the AppData variable names it.
util::Result<std::string> DefaultPath() {
  DWORD n = GetEnvironmentVariableW(L"AppData", nullptr, 0);
  if (n == 0) return util::Fail("%AppData% is not defined");
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(L"AppData", buf.data(), n);
  buf.resize(n);
  if (buf.empty()) return util::Fail("%AppData% is not defined");
  return sys::Narrow(buf) + "\\OrvaneHelper\\config.json";
}

}  // namespace config
