#include <windows.h>

#include "desktop/browser.h"
#include "sys/process.h"
#include "sys/utf16.h"

namespace desktop {

std::vector<std::string> browserCandidates() {
  return windowsBrowsers(sys::EnvVar);
}

double displayScale() {
  // Windows 10 1607 and later; before, every program drew at 96 dots per inch.
  using GetDpiForSystemFn = UINT(WINAPI*)();
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  const FARPROC proc = user32 ? GetProcAddress(user32, "GetDpiForSystem") : nullptr;
  if (!proc) return 1.0;
  return scaleForDpi(reinterpret_cast<GetDpiForSystemFn>(reinterpret_cast<void (*)()>(proc))());
}

std::optional<std::string> cacheDir() {
  std::string local = sys::EnvVar("LOCALAPPDATA");
  if (local.empty()) return std::nullopt;
  return local;
}

util::Result<BrowserCommand> defaultBrowser(const std::string& url) {
  // From the system folder, never from a search: a rundll32.exe in the working folder or on the
  // PATH would otherwise be run in its place.
  auto rundll32 = sys::SystemProgram("rundll32.exe");
  if (!rundll32) return std::unexpected(rundll32.error());
  return BrowserCommand{*rundll32, {"url.dll,FileProtocolHandler", url}};
}

}  // namespace desktop
