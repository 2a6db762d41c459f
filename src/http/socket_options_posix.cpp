/*
 * Sets address reuse on listening sockets and sends file bytes to a socket with sendfile.
 */
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>

#include "http/socket_options.h"

namespace http::detail {

void PrepareListener(std::uintptr_t socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

std::int64_t SendFileChunk(std::uintptr_t socket, std::intptr_t file, std::uint64_t offset,
                           std::uint64_t length, int& error) {
  // sendfile advances this local copy, so the caller must move its own offset by the count
  // returned.
  off_t off = static_cast<off_t>(offset);
  for (;;) {
    // One call asks for at most 1 GiB, so large files take several steps.
    ssize_t n = ::sendfile(static_cast<int>(socket), static_cast<int>(file), &off,
                           static_cast<size_t>(std::min<std::uint64_t>(length, 1 << 30)));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    error = errno;
    return -1;
  }
}

}  // namespace http::detail
