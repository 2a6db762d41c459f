// The connection cap's policy on its own: who makes room for a newcomer, the pace a body must keep
// and the deadlines of the waits for a client, with made-up clocks instead of sockets.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/admission.h"

using namespace std::chrono_literals;
using http::detail::BodyPace;
using http::detail::Clock;
using http::detail::Phase;
using http::detail::Slot;

namespace {

const Clock::time_point t0 = Clock::time_point{} + 1h;

http::Server::Options options() {
  http::Server::Options o;
  o.readHeaderTimeout = 10s;
  o.idleTimeout = 120s;
  o.smallBody = 100;
  o.smallBodyTime = 10s;
  o.minBodyRate = 10;
  o.bodyWindow = 30s;
  return o;
}

// A connection as the cap sees it; `since` counts seconds after t0.
Slot slot(Phase phase, int since, bool evicted = false) {
  Slot s;
  s.phase = phase;
  s.since = t0 + std::chrono::seconds(since);
  s.evicted = evicted;
  return s;
}

// A body that has brought `got` bytes after `waited` seconds of waiting for its client.
Slot body(int waited, std::uint64_t got, std::optional<std::uint64_t> small = std::nullopt) {
  Slot s = slot(Phase::kBody, 0);
  s.body.waited = std::chrono::seconds(waited);
  s.body.got = got;
  s.body.small = small;
  return s;
}

std::vector<std::shared_ptr<Slot>> pointers(const std::vector<Slot>& slots) {
  std::vector<std::shared_ptr<Slot>> out;
  for (const Slot& s : slots) out.push_back(std::make_shared<Slot>(s));
  return out;
}

int indexOf(const std::vector<std::shared_ptr<Slot>>& all, const std::shared_ptr<Slot>& p) {
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == p) return static_cast<int>(i);
  return -1;
}

TEST(HttpAdmission, ChoosesWhoMakesRoom) {
  struct Case {
    std::string name;
    std::vector<Slot> slots;
    int any, idleOnly;  // the index chosen, -1 for none
  };
  const std::vector<Case> cases = {
      {"nobody", {}, -1, -1},
      {"work in progress stays", {slot(Phase::kBusy, 0), slot(Phase::kBusy, 1)}, -1, -1},
      {"the oldest idle one first",
       {slot(Phase::kWaiting, 0), slot(Phase::kIdle, 5), slot(Phase::kIdle, 3), body(60, 0)},
       2,
       2},
      {"then the oldest wait for a header",
       {slot(Phase::kBusy, 0), slot(Phase::kWaiting, 7), slot(Phase::kWaiting, 2), body(60, 0)},
       2,
       -1},
      {"then the body furthest behind",
       {body(10, 90), body(10, 20), body(10, 50), slot(Phase::kBusy, 0)},
       1,
       -1},
      {"a small body is held to its own length", {body(5, 10, 100), body(5, 40)}, 0, -1},
      {"bodies that keep their pace stay", {body(10, 100), body(10, 500)}, -1, -1},
      {"the evicted are already going",
       {slot(Phase::kIdle, 0, true), slot(Phase::kWaiting, 0, true), slot(Phase::kIdle, 9)},
       2,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto all = pointers(c.slots);
    const auto now = t0 + 100s;
    EXPECT_EQ(indexOf(all, http::detail::Victim(all, now, options(), false)), c.any);
    EXPECT_EQ(indexOf(all, http::detail::Victim(all, now, options(), true)), c.idleOnly);
  }
}

TEST(HttpAdmission, ABodyWaitedForNowFallsBehindWhileItWaits) {
  Slot s = body(0, 50);
  const auto o = options();
  EXPECT_LE(http::detail::Shortfall(s.body, t0, o), 0);
  s.body.waitingSince = t0;
  EXPECT_DOUBLE_EQ(http::detail::Shortfall(s.body, t0 + 8s, o), 30);
  s.body.small = 200;  // all of it within 10 s: 160 bytes due after 8 s
  EXPECT_DOUBLE_EQ(http::detail::Shortfall(s.body, t0 + 8s, o), 110);
  s.body.small = 50;
  EXPECT_DOUBLE_EQ(http::detail::Shortfall(s.body, t0 + 8s, o), -10);
}

TEST(HttpAdmission, AdmitsEvictsOrRefusesANewcomer) {
  struct Case {
    std::string name;
    std::vector<Slot> slots;
    size_t leaving, cap;
    bool admitted;
    std::vector<int> evicted;
  };
  const Slot busy = slot(Phase::kBusy, 0);
  const std::vector<Case> cases = {
      {"room to spare", {busy, slot(Phase::kIdle, 0)}, 0, 16, true, {}},
      {"near the cap the oldest idle one goes",
       {busy, busy, busy, busy, busy, busy, slot(Phase::kIdle, 4), slot(Phase::kIdle, 2)},
       0,
       8,
       true,
       {7}},
      {"near the cap without idle ones nobody goes",
       {busy, busy, busy, busy, busy, busy, slot(Phase::kWaiting, 1)},
       0,
       8,
       true,
       {}},
      {"at the cap a waiting header gives way",
       {busy, busy, busy, slot(Phase::kWaiting, 3), slot(Phase::kWaiting, 1)},
       0,
       5,
       true,
       {4}},
      {"at the cap a slow body gives way", {busy, busy, body(30, 0), busy}, 0, 4, true, {2}},
      {"at the cap work in progress keeps every slot", {busy, busy, busy, busy}, 0, 4, false, {}},
      {"the leaving do not count", {busy, busy, busy, busy}, 2, 4, true, {}},
      {"too many still leaving", std::vector<Slot>(17, busy), 16, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto all = pointers(c.slots);
    std::vector<int> evicted;
    const bool admitted = http::detail::Admit(all, c.leaving, c.cap, t0 + 100s, options(),
                                              [&](const std::shared_ptr<Slot>& s) {
                                                s->evicted = true;
                                                evicted.push_back(indexOf(all, s));
                                              });
    EXPECT_EQ(admitted, c.admitted);
    EXPECT_EQ(evicted, c.evicted);
  }
}

TEST(HttpAdmission, TheCapShrinksToTheDescriptorsThereAreButNeverToNone) {
  auto o = options();
  o.maxConnections = 2048;
  EXPECT_EQ(http::detail::Cap(o, SIZE_MAX), 2048u);
  EXPECT_EQ(http::detail::Cap(o, 300), 300u);
  EXPECT_EQ(http::detail::Cap(o, 0), 1u);
}

TEST(HttpAdmission, WaitsForAClientEndWithTheirPhase) {
  const auto o = options();
  EXPECT_EQ(http::detail::WaitDeadline(Phase::kIdle, t0, o), t0 + 120s);
  EXPECT_EQ(http::detail::WaitDeadline(Phase::kWaiting, t0, o), t0 + 10s);
  EXPECT_EQ(http::detail::WaitDeadline(Phase::kBody, t0, o), std::nullopt);
  EXPECT_EQ(http::detail::WaitDeadline(Phase::kBusy, t0, o), std::nullopt);
}

TEST(HttpAdmission, ABodysPaceSetsTheDeadlineOfEachWait) {
  // Each step: the client's bytes that came after a wait, then the deadline of the next wait
  // (seconds after its start), or none once the pace is lost.
  struct Step {
    int waited;
    std::uint64_t got;
    std::optional<int> next;
  };
  struct Case {
    std::string name;
    std::optional<std::uint64_t> length;
    std::chrono::milliseconds idle;
    std::optional<int> first;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a small body has its time in all", 60, 120s, 10, {{4, 10, 6}, {5, 10, 1}, {1, 0, {}}}},
      {"a small body never waits past the idle time", 60, 5s, 5, {{4, 10, 5}, {6, 0, {}}}},
      {"a declared length over the small limit keeps a rate", 101, 120s, 30, {{10, 100, 20}}},
      {"a window with its share leaves the next one whole",
       std::nullopt,
       120s,
       30,
       {{10, 100, 20}, {10, 200, 40}, {10, 0, 30}, {29, 299, 1}, {1, 0, {}}}},
      {"a window without its share ends the body",
       std::nullopt,
       120s,
       30,
       {{20, 299, 10}, {10, 0, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = options();
    o.idleTimeout = c.idle;
    BodyPace pace(o, c.length);
    auto in = [&](std::optional<int> s) -> std::optional<Clock::time_point> {
      if (!s) return std::nullopt;
      return t0 + std::chrono::seconds(*s);
    };
    EXPECT_EQ(pace.deadline(t0), in(c.first));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      pace.add(std::chrono::seconds(c.steps[i].waited), c.steps[i].got);
      EXPECT_EQ(pace.deadline(t0), in(c.steps[i].next));
    }
  }
}

}  // namespace
