#include "sys/broken_pipe.h"

namespace sys {

// Windows reports a write to a closed connection as an error only.
void IgnoreBrokenPipe() {}

}  // namespace sys
