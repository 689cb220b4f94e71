// Algorithm objects by name. Each object is a fresh heap copy of a table entry, released by
// kem_free / sig_free. To add an algorithm, add a row to kKems or kSigs.
#include "quvar/pq/oqs.hpp"

#include <new>

#include "kyber.hpp"
#include "quvar/pq/dilithium.hpp"

namespace quvar::pq {
namespace {

template <int K>
constexpr Kem kyber_entry(const char* name) {
  using P = kyber::Params<K>;
  return Kem{name,
             P::kPublicKeyBytes,
             P::kSecretKeyBytes,
             P::kCiphertextBytes,
             P::kSharedSecretBytes,
             &kyber::keypair<K>,
             &kyber::encaps<K>,
             &kyber::decaps<K>};
}

const Kem kKems[] = {
    kyber_entry<3>("Kyber768"),
    kyber_entry<4>("Kyber1024"),
};

const Sig kDilithium3 = {"Dilithium3", kDilithium3PublicKeyBytes, kDilithium3SecretKeyBytes,
                         kDilithium3SignatureBytes, &dilithium3_keypair, &dilithium3_sign,
                         &dilithium3_verify, &dilithium3_sign_mu, &dilithium3_verify_mu};
const Sig kDilithium5 = {"Dilithium5", kDilithium5PublicKeyBytes, kDilithium5SecretKeyBytes,
                         kDilithium5SignatureBytes, &dilithium5_keypair, &dilithium5_sign,
                         &dilithium5_verify, &dilithium5_sign_mu, &dilithium5_verify_mu};
const Sig* const kSigs[] = {&kDilithium3, &kDilithium5};

}  // namespace

Kem* kem_new(std::string_view name) {
  for (const Kem& k : kKems) {
    if (name == k.method_name) return new (std::nothrow) Kem(k);
  }
  return nullptr;
}

void kem_free(Kem* kem) { delete kem; }

Sig* sig_new(std::string_view name) {
  for (const Sig* s : kSigs) {
    if (s != nullptr && name == s->method_name) return new (std::nothrow) Sig(*s);
  }
  return nullptr;
}

void sig_free(Sig* sig) { delete sig; }

}  // namespace quvar::pq
