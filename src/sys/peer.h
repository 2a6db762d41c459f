// Who is at the other end of a loopback connection: the one question about another local program
// that decides whether it may be told this user's secrets.
#pragma once

#include <optional>
#include <vector>

#include "util/error.h"

namespace sys {

// Whether the program that holds the far end of the TCP connection from 127.0.0.1:`localPort` to
// 127.0.0.1:`remotePort` runs as this program's user. False for another user's program, and for
// one whose owner the system will not name; an error when the connection cannot be found.
util::Result<bool> LoopbackPeerIsMine(int localPort, int remotePort);

// The id of the process that holds the far end of that connection, when the system names it.
std::optional<long> LoopbackPeerProcess(int localPort, int remotePort);

// The ports from `first` to `first + count - 1` on which a program listens for connections to
// 127.0.0.1, from the system's table: nothing is dialled. An error when there is no table.
util::Result<std::vector<int>> LoopbackListeners(int first, int count);

}  // namespace sys
