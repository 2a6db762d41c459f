// The system's TCP tables name the process that owns each connection; that process's token names
// its user.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <iphlpapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "sys/error.h"
#include "sys/peer.h"
#include "sys/unique_handle.h"

namespace sys {
namespace {

struct Owners {
  std::optional<DWORD> theirs;  // the process at 127.0.0.1:remote connected to us
  std::optional<DWORD> ours;    // ours, as the table lists it
};

bool loopback6(const UCHAR (&a)[16]) {
  static const UCHAR mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  return std::memcmp(a, mapped, sizeof mapped) == 0;
}

// One table of the system's connections with their owners: IPv4, or IPv6 where a dual-stack
// listener keeps a 127.0.0.1 connection in its mapped form.
std::vector<char> connections(ULONG family,
                              TCP_TABLE_CLASS which = TCP_TABLE_OWNER_PID_CONNECTIONS) {
  std::vector<char> buf;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    buf.resize(size);
    const DWORD r =
        GetExtendedTcpTable(buf.empty() ? nullptr : buf.data(), &size, FALSE, family, which, 0);
    if (r == NO_ERROR) return buf;
    if (r != ERROR_INSUFFICIENT_BUFFER) break;
    size += 4096;  // connections come and go between the two calls
  }
  return {};
}

Owners lookUp(int localPort, int remotePort) {
  Owners o;
  const u_short local = htons(static_cast<u_short>(localPort));
  const u_short remote = htons(static_cast<u_short>(remotePort));
  const DWORD loopback = htonl(INADDR_LOOPBACK);
  auto note = [&](u_short rowLocal, u_short rowRemote, DWORD pid) {
    if (rowLocal == remote && rowRemote == local) o.theirs = pid;
    if (rowLocal == local && rowRemote == remote) o.ours = pid;
  };
  std::vector<char> v4 = connections(AF_INET);
  if (!v4.empty()) {
    const auto* t = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = t->table[i];
      if (row.dwLocalAddr == loopback && row.dwRemoteAddr == loopback)
        note(static_cast<u_short>(row.dwLocalPort), static_cast<u_short>(row.dwRemotePort),
             row.dwOwningPid);
    }
  }
  if (o.theirs) return o;
  std::vector<char> v6 = connections(AF_INET6);
  if (!v6.empty()) {
    const auto* t = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = t->table[i];
      if (loopback6(row.ucLocalAddr) && loopback6(row.ucRemoteAddr))
        note(static_cast<u_short>(row.dwLocalPort), static_cast<u_short>(row.dwRemotePort),
             row.dwOwningPid);
    }
  }
  return o;
}

// The user of a process's token, copied out; empty when the system will not tell.
std::vector<char> tokenUser(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  OwnedHandle<CloseHandle> token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return {};
  return buf;
}

bool anyAddress6(const UCHAR (&a)[16]) {
  static const UCHAR any[16] = {};
  return std::memcmp(a, any, sizeof any) == 0;
}

bool sameUser(DWORD pid) {
  OwnedHandle<CloseHandle> process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return false;  // another user's, or a protected one: not ours
  const std::vector<char> theirs = tokenUser(process.get());
  const std::vector<char> mine = tokenUser(GetCurrentProcess());
  if (theirs.empty() || mine.empty()) return false;
  return EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                  reinterpret_cast<const TOKEN_USER*>(mine.data())->User.Sid) != 0;
}

}  // namespace

util::Result<bool> LoopbackPeerIsMine(int localPort, int remotePort) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const Owners o = lookUp(localPort, remotePort);
    if (o.theirs) {
      // A system that keeps no owners lists even our own end as owned by no process (0 is the
      // idle process, which owns no connection on a system that names owners). There every
      // program runs as the one user of the whole system, so the far end can only be ours.
      if (*o.theirs == 0 && o.ours && *o.ours == 0) return true;
      if (*o.theirs == 0) return false;
      return sameUser(*o.theirs);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::unexpected(
      util::Error("the system does not list the connection to port " + std::to_string(remotePort)));
}

std::optional<long> LoopbackPeerProcess(int localPort, int remotePort) {
  const Owners o = lookUp(localPort, remotePort);
  // 0 is the idle process: a system that keeps no owners.
  if (!o.theirs || *o.theirs == 0) return std::nullopt;
  return static_cast<long>(*o.theirs);
}

util::Result<std::vector<int>> LoopbackListeners(int first, int count) {
  std::vector<bool> listening(static_cast<size_t>(std::max(count, 0)));
  const auto mark = [&](DWORD rowPort) {
    const int i = ntohs(static_cast<u_short>(rowPort)) - first;
    if (i >= 0 && i < count) listening[static_cast<size_t>(i)] = true;
  };
  const std::vector<char> v4 = connections(AF_INET, TCP_TABLE_OWNER_PID_LISTENER);
  if (v4.empty()) return std::unexpected(util::Error("the system lists no TCP listeners"));
  const auto* t4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
  for (DWORD i = 0; i < t4->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = t4->table[i];
    if (row.dwLocalAddr == htonl(INADDR_LOOPBACK) || row.dwLocalAddr == htonl(INADDR_ANY))
      mark(row.dwLocalPort);
  }
  // A dual-stack listener on the any address takes 127.0.0.1 too.
  const std::vector<char> v6 = connections(AF_INET6, TCP_TABLE_OWNER_PID_LISTENER);
  if (!v6.empty()) {
    const auto* t6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
    for (DWORD i = 0; i < t6->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = t6->table[i];
      if (loopback6(row.ucLocalAddr) || anyAddress6(row.ucLocalAddr)) mark(row.dwLocalPort);
    }
  }
  std::vector<int> ports;
  for (int i = 0; i < count; ++i)
    if (listening[static_cast<size_t>(i)]) ports.push_back(first + i);
  return ports;
}

}  // namespace sys
