// The program's window classes (Windows builds only).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "util/error.h"

namespace desktop {

// Registers a window class of this program's module under `name`, once per process: a later call
// finds it registered and succeeds. `dress` fills in the class's looks (icons, cursor,
// background) before it is registered. The error names `what`.
util::Result<HINSTANCE> RegisterWindowClass(const wchar_t* name, WNDPROC proc,
                                            const std::string& what,
                                            const std::function<void(WNDCLASSEXW&)>& dress = {});

}  // namespace desktop
