// The icon's pieces that tests look at (Windows builds only).
#pragma once

#include <windows.h>

#include <string>

namespace desktop::detail {

// The window that owns the icon, and the message the shell sends it about clicks.
constexpr wchar_t kClassName[] = L"OrvaneHelperTray";
constexpr UINT kCallback = WM_APP + 1;
constexpr UINT kIconID = 1;
constexpr UINT_PTR kOpenCommand = 1, kQuitCommand = 2, kPauseCommand = 3;

// The tooltip as the shell holds it: at most 127 UTF-16 units, never half a surrogate pair.
std::wstring TipText(const std::string& tooltip);

}  // namespace desktop::detail
