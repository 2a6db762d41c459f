// A started program must never become a zombie of this long-running one, and nothing here waits
// for it. So a short-lived middle child starts it and ends at once: this program reaps only the
// middle child, a moment later, and the program itself, orphaned, is reaped by the system. (A
// reaper thread per start would serve too, but it would live, detached, as long as the browser.)
//
// Descriptors: not every one of them is opened close-on-exec (Asio's sockets and libcurl's are
// not, nor are the standard library's streams), so the started program marks everything beyond
// the standard streams close-on-exec itself before its exec.
//
// Between fork and exec only async-signal-safe calls are made: another thread of this program may
// have held a lock (the allocator's, say) at the fork, and in the child nobody would release it.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "sys/process.h"

namespace sys {
namespace {

// In the started program: everything from descriptor 3 on closes at the exec.
void closeOnExecFromThree(int highest) {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 have no such request: every possible descriptor, one at a time.
  for (int fd = 3; fd <= highest; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// In the started program: signals as a freshly started program has them. An ignored signal stays
// ignored across an exec, and so does a blocked one, and this program ignores SIGPIPE and blocks
// signals on some of its threads.
void defaultSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);  // SIGKILL, SIGSTOP refuse: fine
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void report(int fd, int error) {
  while (::write(fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
}

}  // namespace

util::Result<> StartProcess(const std::string& program, const std::vector<std::string>& args) {
  const std::string context = "start " + program;
  // Everything the children need is made before the fork: they may not allocate.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  rlimit files{};
  const int highest = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                          ? static_cast<int>(files.rlim_cur) - 1
                          : 65535;

  // The exec's failure comes back through this pipe; a successful exec closes it empty.
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::unexpected(SystemError(context, LastError()));
  const pid_t middle = ::fork();
  if (middle == 0) {
    ::close(pipe[0]);
    const pid_t started = ::fork();
    if (started == 0) {
      // Its own session: an interrupt typed at this program's terminal is not the browser's.
      ::setsid();
      defaultSignals();
      closeOnExecFromThree(highest);
      ::execv(program.c_str(), argv.data());
      report(pipe[1], errno);
      ::_exit(127);
    }
    if (started < 0) report(pipe[1], errno);
    ::_exit(0);
  }
  const int forkError = errno;
  ::close(pipe[1]);
  if (middle < 0) {
    ::close(pipe[0]);
    return std::unexpected(SystemError(context, {forkError, std::generic_category()}));
  }
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = ::read(pipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(pipe[0]);
  if (n == sizeof error)
    return std::unexpected(SystemError(context, {error, std::generic_category()}));
  return {};
}

util::Result<std::string> SystemProgram(const std::string& name) {
  return util::Fail("start " + name + ": there is no system folder here");
}

std::string EnvVar(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

}  // namespace sys

namespace sys {

bool WaitForExit(long pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Gone, or a zombie: the third field of its status is its state.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() &&
        (line[paren + 2] == 'Z' || line[paren + 2] == 'X'))
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

long CurrentProcess() {
  return static_cast<long>(::getpid());
}

void AllowForeground(long) {}

}  // namespace sys
