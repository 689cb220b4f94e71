#pragma once
// A deterministic stand-in for the post-quantum provider with the real sizes, so container
// tests can pin exact bytes. Not cryptography: the "KEM" is keyed hashing.
//   public key  pk[i] = (i * 13 + key_seed) mod 256
//   secret key  pk followed by 0xA5 bytes
//   ciphertext  ct[i] = (i * 31 + 17 * call) mod 256, call = 0, 1, ... per provider object
//   shared secret = SHA3-256(pk || ct)
#include <cstdint>

#include "container_sha3.hpp"
#include "quvar/provider/provider.hpp"
#include "support/test_provider.hpp"

namespace quvar::format::testing {

using crypto::CryptoError;
using crypto::SuiteId;

struct FakeSizes {
  std::size_t pk, sk, ct, sig_pk, sig_sk, sig_max;
};

inline FakeSizes fake_sizes(crypto::SuiteId s) {
  if (s == crypto::SuiteId::PQ3) return {1184, 2400, 1088, 1952, 4000, 3293};
  return {1568, 3168, 1568, 2592, 4864, 4595};
}

class FakeProvider final : public ::quvar::testing::TestProvider {
 public:
  // Key pairs made and encapsulations done by this object so far.
  unsigned calls() const { return calls_; }

  // Deterministic key pair for a seed byte.
  static provider::KemKeypair keypair(crypto::SuiteId suite, std::uint8_t key_seed) {
    const FakeSizes z = fake_sizes(suite);
    Bytes pk(z.pk);
    for (std::size_t i = 0; i < z.pk; ++i) pk[i] = static_cast<std::uint8_t>(i * 13 + key_seed);
    Bytes sk(z.sk, 0xA5);
    std::copy(pk.begin(), pk.end(), sk.begin());
    return {std::move(pk), SecretBytes::take(sk)};
  }

  FakeProvider() {
    name = "fake";
    kem_keypair_with = [this](SuiteId suite) -> Result<provider::KemKeypair, CryptoError> {
      return keypair(suite, static_cast<std::uint8_t>(calls_++));
    };
    kem_encapsulate_with =
        [this](SuiteId suite, ByteView public_key) -> Result<provider::Encapsulated, CryptoError> {
      const FakeSizes z = fake_sizes(suite);
      if (public_key.size() != z.pk)
        return Err{CryptoError::crypto("invalid KEM public key length")};
      Bytes ct(z.ct);
      for (std::size_t i = 0; i < z.ct; ++i)
        ct[i] = static_cast<std::uint8_t>(i * 31 + 17 * calls_);
      ++calls_;
      const Digest32 ss = detail::sha3_256({public_key, ct});
      return provider::Encapsulated{SecretBytes(ByteView(ss)), std::move(ct)};
    };
    kem_decapsulate_with = [](SuiteId suite, ByteView secret_key,
                              ByteView ciphertext) -> Result<SecretBytes, CryptoError> {
      const FakeSizes z = fake_sizes(suite);
      if (secret_key.size() != z.sk)
        return Err{CryptoError::crypto("invalid KEM secret key length")};
      if (ciphertext.size() != z.ct)
        return Err{CryptoError::crypto("invalid KEM ciphertext length")};
      const Digest32 ss = detail::sha3_256({secret_key.first(z.pk), ciphertext});
      return SecretBytes(ByteView(ss));
    };
    sig_keypair_with = [this](SuiteId suite) -> Result<provider::SigKeypair, CryptoError> {
      const FakeSizes z = fake_sizes(suite);
      Bytes sk(z.sig_sk, static_cast<std::uint8_t>(calls_++));
      return provider::SigKeypair{Bytes(z.sig_pk, sk[0]), SecretBytes::take(sk)};
    };
    sig_sign_with = [](SuiteId, ByteView secret_key,
                       ByteView message) -> Result<Bytes, CryptoError> {
      const Digest32 d = detail::sha3_256({secret_key.first(1), message});
      return Bytes(d.begin(), d.end());
    };
    sig_verify_with = [](SuiteId, ByteView public_key, ByteView message,
                         ByteView signature) -> Result<bool, CryptoError> {
      const Digest32 d = detail::sha3_256({public_key.first(1), message});
      return ct_equal(d, signature);
    };
  }

 private:
  mutable unsigned calls_ = 0;
};

}  // namespace quvar::format::testing
