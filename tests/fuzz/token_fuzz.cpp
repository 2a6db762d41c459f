// Tokens and public keys as the backend and the web application send them.
#include <cstdint>
#include <cstdlib>

#include "auth/token.h"
#include "devbackend/devbackend.h"
#include "fixture.h"

namespace {

const devbackend::KeyPair& key() {
  static const devbackend::KeyPair k = devbackend::KeyPair::Generate();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string text = fuzzing::bytes(data, size);
  (void)auth::ParsePublicKey(text);
  // A payload the fuzzer wrote, signed with the key: the claims' reading is reached too.
  if (text.starts_with("sign:")) text = auth::Sign(text.substr(5), key().secretKey);
  for (const char* kind : {"access", "link"}) {
    auto claims = auth::Verify(text, {key().publicKey}, kind, fuzzing::kNow);
    if (claims && (claims->Kind != kind || claims->Sub.empty())) std::abort();
  }
  return 0;
}
