#include "paths/paths.h"

namespace paths {

const sys::Error ErrOutside("path is outside the shared folder");

}  // namespace paths
