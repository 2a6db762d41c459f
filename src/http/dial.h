// Outgoing plain-TCP connections: the reachability probe, and the short exchanges with another
// copy of this program on the loopback address.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/error.h"

namespace http {

// Whether a TCP connection to "host:port" opens within the time; it is closed at once and
// nothing is sent.
bool Dial(const std::string& hostPort, std::chrono::milliseconds timeout);

struct LocalRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  // The whole exchange: connecting, sending, and reading the answer to its end.
  std::chrono::milliseconds timeout{3000};
  // Only a program of this user is sent the request; any other gets nothing at all.
  bool mineOnly = false;
  // Also names the process that took the connection, where the system tells.
  bool peerProcess = false;
};

struct LocalAnswer {
  int status = 0;
  std::string body;
  // The id of the process that answered, when asked for and known.
  std::optional<long> peer;
};

// One HTTP/1.1 exchange with 127.0.0.1:`port` on a connection of its own. An error when nothing
// answers in time, the answer is not HTTP or is larger than 64 KiB, or `mineOnly` finds another
// user's program there.
util::Result<LocalAnswer> AskLocal(int port, const LocalRequest& request);

// Whether the program listening on 127.0.0.1:`port` runs as this user: a connection is opened and
// closed, nothing is sent.
bool LocalListenerIsMine(int port, std::chrono::milliseconds timeout);

}  // namespace http
