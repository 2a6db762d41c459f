// A peer that goes away must never take the process with it.
#pragma once

namespace sys {

// Makes a write to a connection or pipe whose reader has gone fail with an error instead of ending
// the process, as POSIX systems do by default. A handler someone else installed is kept. Cheap
// and safe to call again, from any thread; nothing to do where the platform has no such signal.
void IgnoreBrokenPipe();

}  // namespace sys
