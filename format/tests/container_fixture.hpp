#pragma once
// The parties and contents the container tests seal with: fixed fingerprints, seed and nonce,
// and the deterministic provider, so that sealed bytes can be pinned.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "container_internal.hpp"
#include "container_test_provider.hpp"
#include "quvar/format/container.hpp"

namespace quvar::format::testing {

// first, first + 1, ..., first + 31
inline std::array<std::uint8_t, 32> seq32(std::uint8_t first) {
  std::array<std::uint8_t, 32> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(first + i);
  return a;
}

inline const auto kSeed = seq32(0x00);
inline const Fingerprint kRecipient(seq32(0x40));
inline const Fingerprint kSender(seq32(0x20));
inline const Bytes kText = to_bytes("attack at dawn");
// The header nonce of the sealing known answers.
inline constexpr crypto::AeadNonce kFixedNonce = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5,
                                                  0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab};

// What one test container is made of; `request()` turns it into a SealRequest.
struct Contents {
  SuiteId suite = SuiteId::PQ5;
  Bytes plaintext = kText;
  std::optional<Bytes> signature;
  std::optional<Bytes> certificate;
  bool sender = false;
  bool seed = false;
  std::uint8_t sections = 8;
};

struct Party {
  FakeProvider provider;
  provider::KemKeypair keys;
  explicit Party(SuiteId suite, std::uint8_t key_seed = 5)
      : keys(FakeProvider::keypair(suite, key_seed)) {}

  SealRequest request(const Contents& s) const {
    SealRequest r;
    r.signature = s.signature;
    r.certificate = s.certificate;
    r.recipient_kem_public_key = keys.public_key;
    r.recipient_fingerprint = kRecipient;
    r.plaintext = s.plaintext;
    r.provider = &provider;
    if (s.sender) r.sender_fingerprint = kSender;
    if (s.seed) r.decoding_seed = View32(kSeed);
    r.binding_fingerprint = kRecipient;
    r.section_count = s.sections;
    r.policy_id = 0;
    r.suite_id = s.suite;
    return r;
  }
  Bytes seal(const Contents& s) const {
    auto r = seal_container(request(s));
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? std::move(r).value() : Bytes{};
  }
  OpenRequest open_request(SuiteId suite, bool with_tau = true) const {
    OpenRequest o;
    o.kem_secret_key = keys.secret_key.view();
    o.provider = &provider;
    o.suite_id = suite;
    if (with_tau) o.tau = TauKey{View32(kSeed), View32(kRecipient)};
    return o;
  }
};

}  // namespace quvar::format::testing
