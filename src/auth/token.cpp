/*
 * Checks tokens made of a payload and an Ed25519 signature, two base64url segments joined by a
 * dot, and can sign such tokens itself. The free Verify goes from signature to JSON to audience,
 * kind and times, so claims are read only once a key has vouched for them. VerifiedTokens puts a
 * mutex-guarded cache in front of it, tied to one key set; a hit skips the signature but not the
 * time checks.
 */
#include "auth/token.h"

#include <sodium.h>

#include "util/json.h"
#include "util/text.h"

namespace auth {
namespace {

bool ready() {
  // The static runs the set-up once, even with several threads. sodium_init gives 1 when the
  // library was already set up, so only a negative result is a failure.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Whether a key is a canonical encoding of a point of the prime-order subgroup. A key of small
// order, or with a component of small order, lets one signature pass for other messages or other
// keys, and a cofactorless check alone accepts some of its signatures only by the luck of the
// hash; such a key is never the backend's.
bool usable(const PublicKey& key) {
  return crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

// Decodes base64 of one variant; nullopt unless the whole text is valid.
std::optional<std::string> decode(std::string_view text, int variant) {
  if (!ready()) return std::nullopt;
  // Decoded bytes never outnumber the characters they come from, so the text's length is room
  // enough until the resize below.
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, variant) != 0)
    return std::nullopt;
  // Given an end pointer, the decoder stops at a foreign character and still reports success:
  // "QUJD*" would pass as "ABC" without this test.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

util::Result<> decodeClaims(const util::json::Value& v, Claims& c) {
  using util::json::Decode;
  if (!v.is_object()) return std::unexpected(util::json::TypeError(v, "claims", "object"));
  for (auto it = v.begin(); it != v.end(); ++it) {
    // The literals below must be in folded form, hence "wsname" for wsName. An unknown key leaves
    // r a success and is skipped; a missing one leaves its field as it was.
    const std::string k = util::FoldName(it.key());
    const util::json::Value& m = it.value();
    util::Result<> r;
    if (k == "sub")
      r = Decode(m, c.Sub, "sub");
    else if (k == "aud")
      r = Decode(m, c.Aud, "aud");
    else if (k == "kind")
      r = Decode(m, c.Kind, "kind");
    else if (k == "code")
      r = Decode(m, c.Code, "code");
    else if (k == "ws")
      r = Decode(m, c.Ws, "ws");
    else if (k == "iat")
      r = Decode(m, c.Iat, "iat");
    else if (k == "exp")
      r = Decode(m, c.Exp, "exp");
    else if (k == "name")
      r = Decode(m, c.Name, "name");
    else if (k == "email")
      r = Decode(m, c.Email, "email");
    else if (k == "wsname")
      r = Decode(m, c.WsName, "wsName");
    else if (k == "lid")
      r = Decode(m, c.Lid, "lid");
    else if (k == "lsec")
      r = Decode(m, c.Lsec, "lsec");
    if (!r) return r;
  }
  return {};
}

}  // namespace

util::Result<Claims> Verify(std::string_view token, const std::vector<PublicKey>& keys,
                            std::string_view kind, std::chrono::system_clock::time_point now) {
  const util::Error malformed("token is malformed");
  const util::Error foreign("token is not for this helper");
  const std::string trimmed = util::TrimSpace(token);
  const size_t dot = trimmed.find('.');
  // Refuses "abc", ".b" and "a.". A second dot lands in the signature part, where decoding fails
  // on it.
  if (dot == std::string::npos || dot == 0 || dot + 1 == trimmed.size())
    return std::unexpected(malformed);
  // The signature covers this encoded text, not the decoded JSON. The view points into trimmed,
  // which must outlive it.
  const std::string_view payload = std::string_view(trimmed).substr(0, dot);
  auto sig =
      decode(std::string_view(trimmed).substr(dot + 1), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The check below reads a fixed crypto_sign_BYTES from this buffer, so the length must be
  // settled first.
  if (!sig || sig->size() != crypto_sign_BYTES) return std::unexpected(malformed);

  bool verified = false;
  for (const PublicKey& key : keys) {
    // An unusable key is passed over and the others still count; with no keys at all the token is
    // refused.
    if (!usable(key)) continue;
    // Refuses S not below L, a small-order R and R in another encoding than the canonical one.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                    reinterpret_cast<const unsigned char*>(payload.data()),
                                    payload.size(), key.data()) == 0) {
      verified = true;
      break;
    }
  }
  if (!verified) return util::Fail("token signature is not valid");

  auto json = decode(payload, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  if (!json) return std::unexpected(malformed);
  auto doc = util::json::ParseFirst(*json);
  Claims c;
  if (!doc || !decodeClaims(*doc, c)) return std::unexpected(malformed);

  if (c.Aud != kAudience || c.Kind != kind || c.Sub.empty()) return std::unexpected(foreign);
  if (auto times = CheckTimes(c, now); !times) return std::unexpected(times.error());
  return c;
}

util::Result<> CheckTimes(const Claims& c, std::chrono::system_clock::time_point now) {
  // Wide integers: the claims are the sender's numbers and may be anything.
  using Wide = __int128;
  const Wide nowNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const Wide second = 1'000'000'000;
  // A token may live 900 seconds at most: iat 1000 with exp 1900 passes, exp 1901 does not. Its
  // iat may lie up to 60 seconds ahead, for clocks that differ a little.
  if (Wide(c.Exp) - c.Iat > 900 || Wide(c.Iat) * second > nowNs + 60 * second)
    return util::Fail("token is not for this helper");
  // The moment of exp itself already counts as expired.
  if (!(nowNs < Wide(c.Exp) * second)) return util::Fail("token has expired");
  return {};
}

VerifiedTokens::VerifiedTokens(size_t capacity) : capacity_(capacity) {}

util::Result<Claims> VerifiedTokens::Verify(std::string_view token, const KeySet& keys,
                                            std::string_view kind,
                                            std::chrono::system_clock::time_point now) {
  {
    std::lock_guard lock(mu_);
    if (keys_ != keys) {
      // Other keys: what the old ones proved proves nothing now.
      entries_.clear();
      keys_ = keys;
    }
    // A token cached under another kind counts as a miss; the full check below then refuses it for
    // its kind.
    if (auto it = entries_.find(token); it != entries_.end() && it->second.Kind == kind) {
      auto times = CheckTimes(it->second, now);
      if (!times) {
        // Time checks run at each hit, as a token can expire while cached; one that fails is
        // dropped at once.
        entries_.erase(it);
        return std::unexpected(times.error());
      }
      return it->second;
    }
  }
  // Runs without the lock, so a slow signature check does not hold up other threads. Two threads
  // may check the same token at once; the later emplace then changes nothing.
  auto claims = auth::Verify(token, keys ? *keys : std::vector<PublicKey>{}, kind, now);
  if (!claims) return claims;
  std::lock_guard lock(mu_);
  // Another thread may have brought in other keys meanwhile. The claims still hold for this
  // caller's keys, but must not enter a table that now belongs to others.
  if (keys_ != keys) return claims;
  if (entries_.size() >= capacity_) {
    std::erase_if(entries_, [&](const auto& e) { return !CheckTimes(e.second, now); });
    // Still full of live tokens: a flood of valid ones is rare enough to start over.
    if (entries_.size() >= capacity_) entries_.clear();
  }
  // The key is a copy, as the view's text belongs to the caller. It is untrimmed, so the same
  // token with a space around it gets its own entry.
  entries_.emplace(std::string(token), *claims);
  return claims;
}

util::Result<PublicKey> ParsePublicKey(std::string_view text) {
  const std::string trimmed = util::TrimSpace(text);
  // The four variants differ in two alphabet characters and in padding: 32 bytes are 44 characters
  // with "=" and 43 without.
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING,
                      sodium_base64_VARIANT_URLSAFE, sodium_base64_VARIANT_URLSAFE_NO_PADDING}) {
    auto bytes = decode(trimmed, variant);
    if (bytes && bytes->size() == 32) {
      PublicKey k;
      std::copy(bytes->begin(), bytes->end(), k.begin());
      if (usable(k)) return k;
      // Another variant that fits the same text would give the same bytes, so trying on is
      // pointless.
      break;
    }
  }
  return util::Fail("not an Ed25519 public key");
}

std::string EncodeSegment(std::string_view bytes) {
  ready();
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  // The computed length includes the terminating null: 3 bytes ask for 5 characters, and 4 remain
  // here.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string Sign(std::string_view claimsJSON, const std::array<unsigned char, 64>& secretKey) {
  ready();
  // Encoded first and signed after, as Verify checks the encoded text. The claims are signed as
  // given, with no look at their content.
  const std::string payload = EncodeSegment(claimsJSON);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size(), secretKey.data());
  return payload + "." +
         EncodeSegment(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
}

}  // namespace auth
