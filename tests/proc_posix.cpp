/*
 * Runs a program under test as a POSIX child process, either over two pipes or on a pseudo
 * terminal. Child::Start forks and gives the read ends of the pipes to a PosixChild, which reads
 * from them directly and turns the raw wait status into one exit code. RunInConsole starts a child
 * in a session of its own, reads the terminal until it ends and then reaps the child. Output has
 * to be drained before waiting for the end, since a child blocks on a full pipe or terminal.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "proc.h"

namespace testing_support {
namespace {

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

class PosixChild : public Child {
 public:
  PosixChild(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
  // A child nobody waited for is killed and reaped here, so a test that returns early leaves
  // neither a running program nor a zombie.
  ~PosixChild() override {
    if (!waited_) {
      Kill();
      Wait();
    }
    ::close(out_);
    ::close(err_);
  }
  bool ReadLine(std::string& line) override {
    line.clear();
    char c;
    for (;;) {
      ssize_t n = ::read(out_, &c, 1);
      // A last line without a newline still counts: "ab" and then the end gives true with "ab",
      // and the next call gives false.
      if (n <= 0) return !line.empty();
      if (c == '\n') return true;
      line.push_back(c);
    }
  }
  std::string ReadOut() override { return readAll(out_); }
  std::string ReadErr() override { return readAll(err_); }
  bool Interrupt() override { return ::kill(pid_, SIGINT) == 0; }
  void Kill() override { ::kill(pid_, SIGKILL); }
  int Wait() override {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    // A death by signal is numbered as shells do it: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_;
  int out_, err_;
  bool waited_ = false;
};

}  // namespace

std::unique_ptr<Child> Child::Start(const std::string& program,
                                    const std::vector<std::string>& args) {
  int out[2], err[2];
  // dup2 does not copy the close-on-exec flag, so descriptors 1 and 2 survive execv while the
  // originals close.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return nullptr;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Only the standard streams: a test's own sockets must not live on in the program.
    ::close_range(3, ~0U, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  return std::make_unique<PosixChild>(pid, out[0], err[0]);
}

ConsoleResult RunInConsole(const std::string& program, const std::vector<std::string>& args) {
  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
    return {-1, "no pseudo terminal"};
  const std::string side = ::ptsname(terminal);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // After setsid the child has no controlling terminal, so this one can become it.
    int fd = ::open(side.c_str(), O_RDWR);
    if (fd < 0) ::_exit(127);
    ::ioctl(fd, TIOCSCTTY, 0);
    for (int stdFd = 0; stdFd < 3; ++stdFd) ::dup2(fd, stdFd);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  // Once the program and every copy of its terminal have ended, reading fails (EIO) after the
  // last byte.
  std::string written = readAll(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ScreenText(written)};
}

std::string HelperPath() {
  return ORVANE_HELPER_BIN;
}

std::string BuiltProgram(const std::string& buildPath) {
  return buildPath;
}

void DefaultBrokenPipeSignal() {
  ::signal(SIGPIPE, SIG_DFL);
}

}  // namespace testing_support
