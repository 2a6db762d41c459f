// Path safety: every path the web application names is proven to lie inside its shared folder.
#pragma once

#include "sys/error.h"

namespace paths {

// A path that resolves outside the shared folder it was asked for.
extern const sys::Error ErrOutside;

}  // namespace paths
