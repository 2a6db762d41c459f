// Owners of the GDI and user objects the desktop creates (Windows builds only).
#pragma once

#include <windows.h>

#include "sys/owned.h"

namespace desktop {

struct IconDestroy {
  using Value = HICON;
  static constexpr Value none() noexcept { return nullptr; }
  static bool close(Value icon) noexcept { return DestroyIcon(icon) != 0; }
};
// An icon loaded for a window or the notification area, destroyed with its owner.
using OwnedIcon = sys::Owned<IconDestroy>;

struct BrushDelete {
  using Value = HBRUSH;
  static constexpr Value none() noexcept { return nullptr; }
  static bool close(Value brush) noexcept { return DeleteObject(brush) != 0; }
};
using OwnedBrush = sys::Owned<BrushDelete>;

}  // namespace desktop
