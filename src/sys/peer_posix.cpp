// The kernel lists every TCP socket with the user that made it, and a connection accepted by a
// listener keeps the listener's user; the far end of a loopback connection is the row whose ports
// mirror ours.
#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

#include "sys/peer.h"

namespace sys {
namespace {

// A table address as the kernel prints it: the address's words in memory order, each as one
// hexadecimal number, then the port.
struct Endpoint {
  std::array<std::uint32_t, 4> words{};
  int count = 0;
  int port = -1;
};

bool parseEndpoint(const std::string& text, Endpoint& out) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon % 8 != 0 || colon > 32) return false;
  out.count = static_cast<int>(colon / 8);
  for (int i = 0; i < out.count; ++i)
    out.words[i] = static_cast<std::uint32_t>(std::stoul(text.substr(i * 8, 8), nullptr, 16));
  out.port = static_cast<int>(std::stoul(text.substr(colon + 1), nullptr, 16));
  return true;
}

// 127.0.0.1, plain or mapped into IPv6.
bool isLoopback(const Endpoint& e) {
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (e.count == 1) return e.words[0] == loopback;
  return e.count == 4 && e.words[0] == 0 && e.words[1] == 0 && e.words[2] == htonl(0xFFFF) &&
         e.words[3] == loopback;
}

// The user of the socket at 127.0.0.1:`local` connected to 127.0.0.1:`remote`, if listed.
bool findOwner(const char* table, int local, int remote, unsigned long& uid) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, localText, remoteText, state, queues, timer, retransmits;
    unsigned long owner = 0;
    if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >>
          owner))
      continue;
    Endpoint l, r;
    try {
      if (!parseEndpoint(localText, l) || !parseEndpoint(remoteText, r)) continue;
    } catch (const std::exception&) {
      continue;
    }
    if (l.port == local && r.port == remote && isLoopback(l) && isLoopback(r)) {
      uid = owner;
      return true;
    }
  }
  return false;
}

}  // namespace

util::Result<bool> LoopbackPeerIsMine(int localPort, int remotePort) {
  // The far end may still be completing the handshake when our connect returns; it is listed
  // with its listener's user all the same, but give the kernel a few moments to list it at all.
  for (int attempt = 0; attempt < 20; ++attempt) {
    unsigned long uid = 0;
    if (findOwner("/proc/net/tcp", remotePort, localPort, uid) ||
        findOwner("/proc/net/tcp6", remotePort, localPort, uid))
      return uid == static_cast<unsigned long>(geteuid());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::unexpected(
      util::Error("the system does not list the connection to port " + std::to_string(remotePort)));
}

}  // namespace sys
