#include <winsock2.h>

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
