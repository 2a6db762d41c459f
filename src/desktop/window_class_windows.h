// The program's window classes (Windows builds only).
#pragma once

#include <windows.h>

#include <string>

#include "util/error.h"

namespace desktop {

// Registers a window class of this program's module under `name`, once per process: a later call
// finds it registered and succeeds. The error names `what`.
util::Result<HINSTANCE> RegisterWindowClass(const wchar_t* name, WNDPROC proc,
                                            const std::string& what);

}  // namespace desktop
