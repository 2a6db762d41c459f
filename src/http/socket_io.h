// The platform's socket calls that Asio does not make: listener options, and moving bytes between
// sockets and files inside the kernel.
#pragma once

#include <chrono>
#include <cstdint>

#include "sys/native_handle.h"

namespace http::detail {

// Listening-socket options of the platform: port reuse after a restart where it is safe, exclusive
// use where another program could otherwise bind the same port.
void PrepareListener(std::uintptr_t socket);

// Options of a socket about to dial another program on this machine: a refused connection fails
// at the first refusal, where the platform would otherwise try again for seconds.
void PrepareLocalDial(std::uintptr_t socket);

// How this platform waits for a socket to be ready.
enum class ReadyWait {
  // Outside any event queue, with WaitReady; shutting the socket down from another thread ends
  // the wait.
  kPoll,
  // Only in the connection's event queue, which runs the rest of the operation instead: a
  // completion port would need a helper thread to watch readiness.
  kEventQueue,
};
ReadyWait PlatformReadyWait();

// What a wait of WaitReady came to.
enum class Readiness {
  kReady,     // ready, or woken early: the caller tries again
  kTimedOut,  // the time ran out first
  kFailed,    // `error` tells why
};

// Where the platform waits by polling: waits until the socket is ready for reading (or writing),
// at most `timeout`.
Readiness WaitReady(std::uintptr_t socket, bool write, std::chrono::milliseconds timeout,
                    int& error);

// Holds back partial segments while a file goes out from the kernel, so the socket carries full
// ones, and sends what is held when released. Nothing where the platform has no such option.
void HoldPartialSegments(std::uintptr_t socket, bool hold);

// One step of sending a file's bytes from the kernel: the count sent, 0 when the socket would
// block, -1 with `error` set on failure (a file that ends before `length` is one, a client that has
// gone another: never a signal), or -2 where the platform has no such call.
std::int64_t SendFileChunk(std::uintptr_t socket, sys::BorrowedHandle file, std::uint64_t offset,
                           std::uint64_t length, int& error);

// Moving a socket's bytes into a file inside the kernel: whether the platform can at all, and one
// step of it through `pipe` (two descriptors, made on first use): the count moved into the file,
// 0 when the socket has nothing now, -1 with `error` set on failure, -3 at the end of the stream.
bool CanReceiveIntoFile();
std::int64_t ReceiveIntoFileChunk(std::uintptr_t socket, sys::BorrowedHandle file,
                                  std::uint64_t length, int (&pipe)[2], int& error);
void ClosePipe(int (&pipe)[2]);
// Writes all bytes to the file; false on failure.
bool WriteAllToFile(sys::BorrowedHandle file, const char* data, size_t n);

}  // namespace http::detail
