#include "sys/fileops.h"

namespace sys {

const Error ErrNotRegular("not a regular file");

}  // namespace sys
