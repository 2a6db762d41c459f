#include <pthread.h>
#include <signal.h>

#include <thread>

#include "sys/console.h"

namespace sys {

void PrepareStdio() {}

void WriteStream(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void OnInterrupt(std::function<void()> onInterrupt) {
  // Threads started later inherit the blocked mask, so only the waiting thread sees the signals.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, onInterrupt = std::move(onInterrupt)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) onInterrupt();
    }
  }).detach();
}

}  // namespace sys
