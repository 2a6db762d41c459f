/*
 * Turns the limits in Server::Options into judgements about slow clients. Shortfall tells how many
 * bytes a body lags, which Victim uses to pick a connection to close, while BodyPace sets the
 * deadline of the next wait. Both count only the time spent waiting for the client.
 */
#include "http/admission.h"

namespace http::detail {

double Shortfall(const BodyProgress& b, Clock::time_point now, const Server::Options& o) {
  using Seconds = std::chrono::duration<double>;
  const Clock::duration waited =
      b.waited + (b.waitingSince ? now - *b.waitingSince : Clock::duration{});
  const double secs = Seconds(waited).count();
  // A small body of 1000 bytes with 10 s allowed owes 400 after 4 s of waiting, so with 300
  // received it is 100 behind. The 1 ms floor keeps a zero time from dividing by zero.
  const double need = b.small ? static_cast<double>(*b.small) * secs /
                                    std::max(Seconds(o.smallBodyTime).count(), 1e-3)
                              : static_cast<double>(o.minBodyRate) * secs;
  return need - static_cast<double>(b.got);
}

std::optional<Clock::time_point> WaitDeadline(Phase phase, Clock::time_point since,
                                              const Server::Options& o) {
  switch (phase) {
    case Phase::kIdle:
      return since + o.idleTimeout;
    case Phase::kWaiting:
      return since + o.readHeaderTimeout;
    case Phase::kBody:
    case Phase::kBusy:
      break;
  }
  return std::nullopt;
}

std::optional<Clock::time_point> BodyPace::deadline(Clock::time_point now) const {
  Clock::duration left;
  if (small_) {
    left = o_.smallBodyTime - waited_;
  } else {
    left = o_.bodyWindow - windowWaited_;
    // A window that has its share already leaves the whole next one for the next share.
    if (windowGot_ >= quota()) left += o_.bodyWindow;
  }
  if (left <= Clock::duration::zero()) return std::nullopt;
  return now + std::min<Clock::duration>(left, o_.idleTimeout);
}

void BodyPace::add(Clock::duration waited, std::uint64_t n) {
  waited_ += waited;
  windowWaited_ += waited;
  windowGot_ += n;
  // Surplus time carries over but surplus bytes do not: with a 10 s window and 12 s waited, a met
  // quota opens a window with 2 s used and no bytes.
  while (!small_ && windowWaited_ >= o_.bodyWindow && windowGot_ >= quota()) {
    windowWaited_ -= o_.bodyWindow;
    windowGot_ = 0;
  }
}

std::uint64_t BodyPace::quota() const {
  using Seconds = std::chrono::duration<double>;
  return static_cast<std::uint64_t>(static_cast<double>(o_.minBodyRate) *
                                    Seconds(o_.bodyWindow).count());
}

}  // namespace http::detail
