/*
 * Registers a window class for the running module and returns the module handle needed to create
 * its windows.
 */
#include "desktop/window_class_windows.h"

#include "sys/error.h"

namespace desktop {

util::Result<HINSTANCE> RegisterWindowClass(const wchar_t* name, WNDPROC proc,
                                            const std::string& what,
                                            const std::function<void(WNDCLASSEXW&)>& dress) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = name;
  if (dress) dress(wc);
  // When the class already exists, the first registration stands: a different `proc` or `dress`
  // has no effect.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(sys::SystemError(what, sys::LastError()));
  return instance;
}

}  // namespace desktop
