/*
 * Ignores SIGPIPE for the whole process, provided its action is still the default.
 */
#include <signal.h>

#include "sys/broken_pipe.h"

namespace sys {

void IgnoreBrokenPipe() {
  struct sigaction old {};
  // Given no new action, sigaction only reports the current one.
  if (::sigaction(SIGPIPE, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
      (old.sa_flags & SA_SIGINFO) != 0)
    return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace sys
