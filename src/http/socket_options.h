#pragma once

#include <cstdint>

namespace http::detail {

// Listening-socket options of the platform: port reuse after a restart where it is safe, exclusive
// use where another program could otherwise bind the same port.
void PrepareListener(std::uintptr_t socket);

// One step of sending a file's bytes from the kernel: the count sent, 0 when the socket would
// block, -1 with `error` set on failure, or -2 where the platform has no such call.
std::int64_t SendFileChunk(std::uintptr_t socket, std::intptr_t file, std::uint64_t offset,
                           std::uint64_t length, int& error);

}  // namespace http::detail
