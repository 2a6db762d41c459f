/*
 * Keeps the owner's entry codes and browser sessions in memory, so none outlives this object. A
 * new code is queued with its expiry, entering removes it and creates a session, and later
 * requests are checked against the stored ids and keys. One mutex guards both queues.
 */
#include "server/sessions.h"

#include <algorithm>

#include "sys/random.h"
#include "util/text.h"

namespace server {

namespace {

// Random values: 128 bits for a code that lives a minute, 256 for the session's two halves.
constexpr std::size_t kCodeBytes = 16;
constexpr std::size_t kSessionBytes = 32;

}  // namespace

std::string Sessions::NewCode() {
  Code code{sys::RandomHex(kCodeBytes), now_() + kCodeLife};
  std::lock_guard lock(mu_);
  // With 16 codes waiting, a new one pushes out the oldest, even if that has not expired.
  if (codes_.size() == kMaxCodes) codes_.pop_front();
  codes_.push_back(code);
  return code.value;
}

std::optional<Session> Sessions::Enter(std::string_view code) {
  const util::Instant now = now_();
  std::lock_guard lock(mu_);
  // A code made at second 0 still works at 59 and is gone at exactly 60.
  std::erase_if(codes_, [&](const Code& c) { return !now.Before(c.expires); });
  auto found = std::find_if(codes_.begin(), codes_.end(),
                            [&](const Code& c) { return util::ConstantTimeEqual(code, c.value); });
  if (found == codes_.end()) return std::nullopt;
  // Finding and removing the code happen under one lock, so two requests with the same code cannot
  // both get a session.
  codes_.erase(found);
  // A 17th session ends the oldest: its id and key are no longer recognised.
  if (sessions_.size() == kMaxSessions) sessions_.pop_front();
  sessions_.push_back({sys::RandomHex(kSessionBytes), sys::RandomHex(kSessionBytes)});
  return sessions_.back();
}

bool Sessions::IsID(std::string_view id) const {
  std::lock_guard lock(mu_);
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [&](const Session& s) { return util::ConstantTimeEqual(id, s.id); });
}

bool Sessions::IsKey(std::string_view key) const {
  std::lock_guard lock(mu_);
  return std::any_of(sessions_.begin(), sessions_.end(),
                     [&](const Session& s) { return util::ConstantTimeEqual(key, s.key); });
}

}  // namespace server
