#pragma once
// Fixed key material shared by the fuzz targets and by the seed maker, so committed seeds stay
// valid inputs: a PQ5 (Kyber1024) key pair drawn from a counter instead of the OS source, and
// the MTE-PQ5 decoding seed and fingerprint of the seeds.
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "quvar/crypto/suite.hpp"
#include "quvar/pq/oqs.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::fuzzing {

inline std::array<std::uint8_t, 32> seq32(std::uint8_t first) {
  std::array<std::uint8_t, 32> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(first + i);
  return a;
}

inline const std::array<std::uint8_t, 32> kDecodingSeed = seq32(0x00);
inline const std::array<std::uint8_t, 32> kKeyFingerprint = seq32(0x40);
inline constexpr char kPassphrase[] = "fuzz";

inline const provider::OqsProvider& fuzz_provider() {
  static const provider::OqsProvider p;
  return p;
}

// The recipient key of every container seed; the same on every run.
inline const provider::KemKeypair& recipient_key() {
  static const provider::KemKeypair kp = [] {
    std::uint64_t counter = 0;
    pq::set_random_source(
        [](void* ctx, std::uint8_t* out, std::size_t n) {
          auto* c = static_cast<std::uint64_t*>(ctx);
          for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((*c)++ * 131);
          return true;
        },
        &counter);
    auto made = fuzz_provider().kem_keypair(crypto::SuiteId::PQ5);
    pq::reset_random_source();
    if (!made) throw std::runtime_error("fixed key pair");
    return std::move(made).value();
  }();
  return kp;
}

}  // namespace quvar::fuzzing
