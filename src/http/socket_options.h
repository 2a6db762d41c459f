#pragma once

#include <cstdint>

namespace http::detail {

// Listening-socket options of the platform: port reuse after a restart where it is safe, exclusive
// use where another program could otherwise bind the same port.
void PrepareListener(std::uintptr_t socket);

}  // namespace http::detail
