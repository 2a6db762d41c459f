/*
 * Gives the refusal declared extern in the header its single definition.
 */
#include "sys/fileops.h"

namespace sys {

const util::Error ErrNotRegular("not a regular file");

}  // namespace sys
