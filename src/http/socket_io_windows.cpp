#include <winsock2.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

#include "http/socket_io.h"

namespace http::detail {

ReadyWait PlatformReadyWait() {
  return ReadyWait::kEventQueue;
}

Readiness WaitReady(std::uintptr_t, bool, std::chrono::milliseconds, int& error) {
  error = WSAEOPNOTSUPP;
  return Readiness::kFailed;
}

void PrepareListener(std::uintptr_t socket) {
  BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
  // A program started with inherited handles must not keep the port bound after this one quits.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

// Windows answers a refused SYN by sending it again, twice: a connection to a port where nothing
// listens fails only after about two seconds. Without
// retransmissions it fails at the first refusal. Windows before 8 knows no such request, and
// the connection then merely takes its usual time.
void PrepareLocalDial(std::uintptr_t socket) {
  constexpr DWORD kInitialRto = 0x98000011;  // SIO_TCP_INITIAL_RTO: _WSAIOW(IOC_VENDOR, 17)
  TCP_INITIAL_RTO_PARAMETERS rto{};
  rto.Rtt = static_cast<USHORT>(-1);                   // the system's own estimate
  rto.MaxSynRetransmissions = static_cast<UCHAR>(-2);  // no SYN sent again
  DWORD returned = 0;
  ::WSAIoctl(static_cast<SOCKET>(socket), kInitialRto, &rto, sizeof rto, nullptr, 0, &returned,
             nullptr, nullptr);
}

// Windows' kernel call for this is limited to two transfers at a time on client editions, so
// files go through the ordinary buffered path.
void HoldPartialSegments(std::uintptr_t, bool) {}

std::int64_t SendFileChunk(std::uintptr_t, sys::BorrowedHandle, std::uint64_t, std::uint64_t,
                           int&) {
  return -2;
}

// Bodies go through the ordinary buffered path here.
bool CanReceiveIntoFile() {
  return false;
}
std::int64_t ReceiveIntoFileChunk(std::uintptr_t, sys::BorrowedHandle, std::uint64_t, int (&)[2],
                                  int&) {
  return -1;
}
void ClosePipe(int (&)[2]) {}
bool WriteAllToFile(sys::BorrowedHandle, const char*, size_t) {
  return false;
}

}  // namespace http::detail
