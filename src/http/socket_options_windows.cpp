/*
 * Claims a listening socket's address exclusively, so no other socket can bind it meanwhile.
 */
#include <winsock2.h>

#include "http/socket_options.h"

namespace http::detail {

void PrepareListener(std::uintptr_t socket) {
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace http::detail
