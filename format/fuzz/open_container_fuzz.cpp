// Opening a container with the recipient's key, as an attacker who controls every byte: the KEM
// ciphertext, the payload, the MTE envelope and the signature/certificate tail. Nothing may
// crash; what opens must carry exactly the plaintext its header announces room for.
#include <cstdlib>

#include "fuzz_fixtures.hpp"
#include "quvar/crypto/kdf.hpp"
#include "quvar/format/container.hpp"

using namespace quvar;
using namespace quvar::format;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& key = fuzzing::recipient_key();
  auto parsed = parse_container(ByteView(data, size));
  if (!parsed.ok()) return 0;
  OpenRequest request;
  request.kem_secret_key = key.secret_key.view();
  request.provider = &fuzzing::fuzz_provider();
  request.suite_id = crypto::SuiteId::PQ5;
  if (parsed->suite_id == crypto::suite_number(crypto::SuiteId::MtePq5)) {
    request.tau = TauKey{fuzzing::kDecodingSeed, fuzzing::kKeyFingerprint};
  }
  auto opened = open_container(*parsed, request);
  if (!opened.ok()) return 0;
  if (opened->payload_length != parsed->payload_length ||
      opened->plaintext.size() + crypto::kAeadTagLen > parsed->payload.size()) {
    std::abort();
  }
  return 0;
}
