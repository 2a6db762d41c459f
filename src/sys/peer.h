// Who is at the other end of a loopback connection: the one question about another local program
// that decides whether it may be told this user's secrets.
#pragma once

#include "util/error.h"

namespace sys {

// Whether the program that holds the far end of the TCP connection from 127.0.0.1:`localPort` to
// 127.0.0.1:`remotePort` runs as this program's user. False for another user's program, and for
// one whose owner the system will not name; an error when the connection cannot be found.
util::Result<bool> LoopbackPeerIsMine(int localPort, int remotePort);

}  // namespace sys
