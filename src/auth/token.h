// Tokens the backend signs with Ed25519: base64url(claims JSON) "." base64url(signature of the
// first part's text).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"

namespace auth {

using PublicKey = std::array<unsigned char, 32>;

struct Claims {
  std::string Sub, Aud, Kind, Code, Ws;
  std::int64_t Iat = 0, Exp = 0;
  std::string Name, Email, WsName, Lid, Lsec;
};

inline constexpr std::string_view kAudience = "orvane-desk-port";

// Checks the token's signature against the keys (in order), then its audience, kind, subject and
// times: at most 900 s of life, issued at most 60 s ahead of `now`, not expired at `now`.
util::Result<Claims> Verify(std::string_view token, const std::vector<PublicKey>& keys,
                            std::string_view kind, std::chrono::system_clock::time_point now);

// The checks of a token's times alone: at most 900 s of life, issued at most 60 s ahead of
// `now`, not expired at `now`; the errors are Verify's.
util::Result<> CheckTimes(const Claims& claims, std::chrono::system_clock::time_point now);

// One version of the usable keys; a new set is a new object.
using KeySet = std::shared_ptr<const std::vector<PublicKey>>;

// Verify with a memory of the tokens it passed, so that a token used for many requests has its
// signature checked once. A remembered token is passed again only under the same key set, and
// its times are checked against `now` on every use; it is forgotten once expired. At most
// `capacity` tokens are remembered. From any thread.
class VerifiedTokens {
 public:
  explicit VerifiedTokens(size_t capacity = 1024);
  util::Result<Claims> Verify(std::string_view token, const KeySet& keys, std::string_view kind,
                              std::chrono::system_clock::time_point now);

 private:
  const size_t capacity_;
  std::mutex mu_;
  KeySet keys_;
  std::map<std::string, Claims, std::less<>> entries_;
};

// A 32-byte key from base64 in any of its four forms, surrounding white space ignored; only the
// canonical encoding of a point of the prime-order subgroup is a key.
util::Result<PublicKey> ParsePublicKey(std::string_view text);

// base64url without padding, as tokens carry their parts.
std::string EncodeSegment(std::string_view bytes);

// Signs `claims` with a 64-byte Ed25519 secret key: the backend's half, for tools and tests.
std::string Sign(std::string_view claimsJSON, const std::array<unsigned char, 64>& secretKey);

}  // namespace auth
