#include <sys/socket.h>

#include "http/socket_options.h"

namespace http::detail {

void PrepareListener(std::uintptr_t socket) {
  int on = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace http::detail
