// The kernel lists every TCP socket with the user that made it, and a connection accepted by a
// listener keeps the listener's user; the far end of a loopback connection is the row whose ports
// mirror ours.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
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

// One row of the kernel's table: the socket's ends, state, user and inode.
struct Row {
  Endpoint local, remote;
  int state = 0;
  unsigned long uid = 0;
  unsigned long inode = 0;
};

// Every row of one table that reads, in the kernel's order.
template <typename Visit>
void eachRow(const char* table, Visit visit) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, localText, remoteText, state, queues, timer, retransmits;
    Row row;
    if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >>
          row.uid >> timer >> row.inode))
      continue;
    try {
      if (!parseEndpoint(localText, row.local) || !parseEndpoint(remoteText, row.remote)) continue;
      row.state = static_cast<int>(std::stoul(state, nullptr, 16));
    } catch (const std::exception&) {
      continue;
    }
    if (visit(row)) return;
  }
}

// The socket at 127.0.0.1:`local` connected to 127.0.0.1:`remote`, if listed.
std::optional<Row> findConnection(int local, int remote) {
  std::optional<Row> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    eachRow(table, [&](const Row& r) {
      if (r.local.port == local && r.remote.port == remote && isLoopback(r.local) &&
          isLoopback(r.remote))
        found = r;
      return found.has_value();
    });
    if (found) break;
  }
  return found;
}

// Any address: a listener there takes connections to 127.0.0.1 too.
bool isAny(const Endpoint& e) {
  for (int i = 0; i < e.count; ++i)
    if (e.words[i] != 0) return false;
  return e.count > 0;
}

constexpr int kListening = 0x0A;

}  // namespace

util::Result<bool> LoopbackPeerIsMine(int localPort, int remotePort) {
  // The far end may still be completing the handshake when our connect returns; it is listed
  // with its listener's user all the same, but give the kernel a few moments to list it at all.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (const auto row = findConnection(remotePort, localPort))
      return row->uid == static_cast<unsigned long>(geteuid());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::unexpected(
      util::Error("the system does not list the connection to port " + std::to_string(remotePort)));
}

// The process whose descriptors include the far end's socket. Only this user's processes let
// their descriptors be read, which is all that is asked for here.
std::optional<long> LoopbackPeerProcess(int localPort, int remotePort) {
  // A connection waits in its listener's queue, in no process's descriptors, until the program
  // accepts it: a few moments are given for that.
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto row = findConnection(remotePort, localPort);
    if (!row || row->inode == 0) continue;
    const std::string wanted = "socket:[" + std::to_string(row->inode) + "]";
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = proc.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code fdErr;
      for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdErr)) {
        std::error_code linkErr;
        if (std::filesystem::read_symlink(fd.path(), linkErr).string() == wanted)
          return std::stol(name);
      }
    }
  }
  return std::nullopt;
}

util::Result<std::vector<int>> LoopbackListeners(int first, int count) {
  std::vector<bool> listening(static_cast<size_t>(std::max(count, 0)));
  bool read = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    eachRow(table, [&](const Row& r) {
      read = true;
      const int i = r.local.port - first;
      if (r.state == kListening && i >= 0 && i < count && (isLoopback(r.local) || isAny(r.local)))
        listening[static_cast<size_t>(i)] = true;
      return false;
    });
  }
  if (!read && !std::filesystem::exists("/proc/net/tcp"))
    return std::unexpected(util::Error("the system lists no TCP sockets"));
  std::vector<int> ports;
  for (int i = 0; i < count; ++i)
    if (listening[static_cast<size_t>(i)]) ports.push_back(first + i);
  return ports;
}

}  // namespace sys
