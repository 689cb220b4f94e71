// Algorithm objects by name. Each object is a fresh heap copy of a table entry, released by
// kem_free / sig_free. To add an algorithm, add a row to kKems or kSigs; sig_new answers
// nullptr for every name until the signature rows are added.
#include "quvar/pq/oqs.hpp"

#include <new>

#include "kyber.hpp"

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

// Signature algorithms: none registered yet.
const Sig* const kSigs[] = {nullptr};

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
