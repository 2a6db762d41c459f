// Who gets a slot at the connection cap, who gives one up, and the pace a request's body must
// keep. Plain bookkeeping over clocks and counts, with no socket in sight, so the policy can be
// weighed case by case.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>

#include "http/http.h"

namespace http::detail {

using Clock = std::chrono::steady_clock;

// What a connection is doing, as the cap weighs it.
enum class Phase {
  kWaiting,  // for a request's header
  kIdle,     // kept alive, for the next request
  kBody,     // a handler reads the request's body
  kBusy,     // a handler at work otherwise, or an answer going out
};

// A body's progress as the cap weighs it. Only time spent waiting for the client counts, so a slow
// handler never makes its client look slow.
struct BodyProgress {
  std::optional<std::uint64_t> small;  // the declared length of a small body
  std::uint64_t got = 0;
  Clock::duration waited{};  // before the wait in progress
  std::optional<Clock::time_point> waitingSince;
};

// How many bytes a body is short of its pace: a small body's share of its declared length for
// the time waited so far, any other's minimum rate. Zero or less while it keeps up.
double Shortfall(const BodyProgress& b, Clock::time_point now, const Server::Options& o);

// What the cap knows of one connection. Guarded by the server's lock.
struct Slot {
  Phase phase = Phase::kWaiting;
  Clock::time_point since;  // when the phase began
  bool evicted = false;     // closed to make room: its thread is winding down
  BodyProgress body;
};

// How long a connection may wait for the client in `phase`, begun at `since`: an idle one for the
// next request's first byte, one that waits for a header for the whole of it. Nothing for the
// other phases: a body keeps its pace, an answer its progress.
std::optional<Clock::time_point> WaitDeadline(Phase phase, Clock::time_point since,
                                              const Server::Options& o);

// How many connections may be served at once: the configured cap, fewer where the process has
// descriptors for fewer (`room`), never none.
inline std::size_t Cap(const Server::Options& o, std::size_t room) {
  return std::max<std::size_t>(std::min(o.maxConnections, room), 1);
}

// Of `slots` (pointers to Slot or to what derives from it), the one to close for room, or an
// empty pointer: the oldest idle kept-alive one; unless `idleOnly`, else the one that has waited
// longest for its header, else the body furthest behind its pace. Work in progress is never
// chosen.
template <class Slots>
auto Victim(const Slots& slots, Clock::time_point now, const Server::Options& o, bool idleOnly)
    -> std::remove_cvref_t<decltype(*std::begin(slots))> {
  using Ptr = std::remove_cvref_t<decltype(*std::begin(slots))>;
  Ptr idle{}, waiting{}, slow{};
  double worst = 0;
  for (const Ptr& c : slots) {
    if (c->evicted) continue;
    switch (c->phase) {
      case Phase::kIdle:
        if (!idle || c->since < idle->since) idle = c;
        break;
      case Phase::kWaiting:
        if (!waiting || c->since < waiting->since) waiting = c;
        break;
      case Phase::kBody:
        if (double behind = Shortfall(c->body, now, o); behind > worst) {
          worst = behind;
          slow = c;
        }
        break;
      case Phase::kBusy:
        break;
    }
  }
  if (idle || idleOnly) return idle;
  return waiting ? waiting : slow;
}

// Whether a newcomer gets a slot among `slots`, of which `leaving` are evicted and still winding
// down, with room for `cap` at once; `evict` is called for each connection that must make room
// first. Near the cap an idle kept-alive connection gives way to each newcomer, so a flood of them
// never fills the cap and there is room when a client comes back. At the cap a slot that holds no
// request, or a body that does not keep its pace, goes to the newcomer; work in progress keeps
// its slot.
template <class Slots, class Evict>
bool Admit(const Slots& slots, std::size_t leaving, std::size_t cap, Clock::time_point now,
           const Server::Options& o, Evict evict) {
  const std::size_t count =
      static_cast<std::size_t>(std::distance(std::begin(slots), std::end(slots)));
  // Threads of evicted connections end within moments; this bounds them should they not.
  if (count >= cap + cap / 4 + 16) return false;
  std::size_t live = count - leaving;
  if (live + std::max<std::size_t>(cap / 8, 1) >= cap) {
    if (auto c = Victim(slots, now, o, true)) {
      evict(c);
      --live;
    }
  }
  if (live < cap) return true;
  auto c = Victim(slots, now, o, false);
  if (!c) return false;
  evict(c);
  return true;
}

// The pace a body must keep, counted over the time spent waiting for the client: a small body
// must arrive whole within its time, any other must bring the minimum rate in each window. Each
// wait for the client gets the deadline that keeps the pace, so a trickle of single bytes that
// would renew a per-read time limit for ever cannot hold the connection.
class BodyPace {
 public:
  BodyPace(const Server::Options& o, std::optional<std::uint64_t> length) : o_(o) {
    if (length && *length <= o.smallBody) small_ = length;
  }

  std::optional<std::uint64_t> small() const { return small_; }

  // The deadline of a wait that starts `now`; nothing when the pace is already lost.
  std::optional<Clock::time_point> deadline(Clock::time_point now) const;

  // `n` bytes came after a wait of `waited`.
  void add(Clock::duration waited, std::uint64_t n);

  Clock::duration waited() const { return waited_; }

 private:
  std::uint64_t quota() const;

  const Server::Options& o_;
  std::optional<std::uint64_t> small_;
  Clock::duration waited_{}, windowWaited_{};
  std::uint64_t windowGot_ = 0;
};

}  // namespace http::detail
