#include <windows.h>

#include "sys/message_box.h"
#include "sys/utf16.h"

namespace sys {

static_assert(box::kRightToLeft == (MB_RIGHT | MB_RTLREADING));

int ShowMessageBox(std::string_view caption, std::string_view text, unsigned type) {
  const std::wstring c = Widen(caption), t = Widen(text);
  // No owner window: the box stands on its own on the taskbar.
  return MessageBoxW(nullptr, t.c_str(), c.c_str(), type);
}

}  // namespace sys
