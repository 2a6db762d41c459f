#include "http/conn.h"

namespace http::detail {

void Conn::cut() {
  cutting.store(true);
  // A wait outside the event queue is ended by shutting the socket down, which is still this
  // connection's: it is closed only under `mu` too.
  beast::error_code ignored;
  if (PlatformReadyWait() == ReadyWait::kPoll && socket.is_open())
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  asio::post(ioc, [this] { closeNow(); });
}

void Conn::closeNow() {
  // Some Windows socket layers leave a pending send waiting after a plain close, so the
  // operations are cancelled first.
  std::lock_guard lock(mu);
  beast::error_code ignored;
  socket.cancel(ignored);
  socket.close(ignored);
}

beast::error_code Conn::poll(tcp::socket::wait_type ready, Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  int error = 0;
  switch (WaitReady(socket.native_handle(), ready == tcp::socket::wait_write,
                    std::max(left, std::chrono::milliseconds::zero()), error)) {
    case Readiness::kReady:
      return {};
    case Readiness::kTimedOut:
      closeNow();
      return asio::error::timed_out;
    case Readiness::kFailed:
      break;
  }
  return beast::error_code(error, asio::error::get_system_category());
}

}  // namespace http::detail
