#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <algorithm>

#include "http/socket_io.h"

namespace http::detail {
namespace {

// sendfile takes no flag that keeps a closed connection from raising SIGPIPE, so the signal is held
// back on this thread for the call, and one the call raised is taken off again: the transfer
// never depends on how the process treats the signal.
class HoldBrokenPipe {
 public:
  HoldBrokenPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~HoldBrokenPipe() {
    // Where the thread held the signal back already, a pending one is its owner's to take.
    if (raised_ && !sigismember(&before_, SIGPIPE)) {
      const timespec none{};
      while (::sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  HoldBrokenPipe(const HoldBrokenPipe&) = delete;
  HoldBrokenPipe& operator=(const HoldBrokenPipe&) = delete;

  void failedWith(int error) { raised_ = raised_ || error == EPIPE; }

 private:
  sigset_t pipe_, before_;
  bool raised_ = false;
};

}  // namespace

ReadyWait PlatformReadyWait() {
  return ReadyWait::kPoll;
}

Readiness WaitReady(std::uintptr_t socket, bool write, std::chrono::milliseconds timeout,
                    int& error) {
  pollfd p{static_cast<int>(socket), static_cast<short>(write ? POLLOUT : POLLIN), 0};
  const int r =
      ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, INT_MAX)));
  if (r < 0 && errno != EINTR) {
    error = errno;
    return Readiness::kFailed;
  }
  return r == 0 ? Readiness::kTimedOut : Readiness::kReady;
}

void PrepareListener(std::uintptr_t socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // A program started from this one must not keep the port bound after this one quits.
  ::fcntl(static_cast<int>(socket), F_SETFD, FD_CLOEXEC);
}

// A refused connection to this machine fails at once here.
void PrepareLocalDial(std::uintptr_t) {}

void HoldPartialSegments(std::uintptr_t socket, bool hold) {
  int on = hold ? 1 : 0;
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

std::int64_t SendFileChunk(std::uintptr_t socket, sys::BorrowedHandle file, std::uint64_t offset,
                           std::uint64_t length, int& error) {
  off_t off = static_cast<off_t>(offset);
  HoldBrokenPipe hold;
  for (;;) {
    ssize_t n = ::sendfile(static_cast<int>(socket), static_cast<int>(file.value()), &off,
                           static_cast<size_t>(std::min<std::uint64_t>(length, 1 << 30)));
    if (n > 0) return n;
    if (n < 0) hold.failedWith(errno);
    // Nothing sent and nothing to wait for: the file is shorter now than when it was opened.
    if (n == 0) {
      error = ENODATA;
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    error = errno;
    return -1;
  }
}

bool CanReceiveIntoFile() {
  return true;
}

std::int64_t ReceiveIntoFileChunk(std::uintptr_t socket, sys::BorrowedHandle file,
                                  std::uint64_t length, int (&pipe)[2], int& error) {
  if (pipe[0] < 0) {
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
      error = errno;
      return -1;
    }
    ::fcntl(pipe[1], F_SETPIPE_SZ, 1 << 20);
  }
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(length, 1 << 20));
  ssize_t in;
  do {
    in = ::splice(static_cast<int>(socket), nullptr, pipe[1], nullptr, want,
                  SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  } while (in < 0 && errno == EINTR);
  if (in == 0) return -3;
  if (in < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    error = errno;
    return -1;
  }
  // Everything taken from the socket goes on into the file before the next read.
  ssize_t left = in;
  while (left > 0) {
    ssize_t out = ::splice(pipe[0], nullptr, static_cast<int>(file.value()), nullptr,
                           static_cast<size_t>(left), SPLICE_F_MOVE);
    if (out < 0 && errno == EINTR) continue;
    if (out <= 0) {
      error = out < 0 ? errno : EIO;
      return -1;
    }
    left -= out;
  }
  return in;
}

void ClosePipe(int (&pipe)[2]) {
  for (int& fd : pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool WriteAllToFile(sys::BorrowedHandle file, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(static_cast<int>(file.value()), data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace http::detail
