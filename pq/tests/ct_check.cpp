// Constant-time check of decapsulation and signing, run under valgrind's memcheck: the secret
// parts of the keys and the signing randomness are marked undefined, so memcheck reports any
// branch or memory index that depends on them. Argument: "portable" or "vector" (exit 77, a
// skip, when the vector path is unavailable).
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kyber.hpp"
#include "quvar/pq/cpu.hpp"
#include "quvar/pq/dilithium.hpp"
#include "quvar/pq/keccak.hpp"
#include "quvar/pq/oqs.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace quvar::pq;

// A repeatable stream; with `poison` set its output is marked secret.
struct Source {
  std::uint64_t counter = 0;
  bool poison = false;
};

bool draw(void* ctx, std::uint8_t* out, std::size_t n) {
  auto* s = static_cast<Source*>(ctx);
  std::uint8_t seed[8];
  for (int i = 0; i < 8; ++i) seed[i] = static_cast<std::uint8_t>(s->counter >> (8 * i));
  ++s->counter;
  shake256(out, n, seed, sizeof seed);
  if (s->poison) VALGRIND_MAKE_MEM_UNDEFINED(out, n);
  return true;
}

void secret(std::uint8_t* p, std::size_t n) {
  VALGRIND_MAKE_MEM_UNDEFINED(p, n);
}
void made_public(const std::uint8_t* p, std::size_t n) {
  VALGRIND_MAKE_MEM_DEFINED(p, n);
}

int failures = 0;
void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
    ++failures;
  }
}

// Decapsulation of a valid and of a tampered ciphertext (the implicit-rejection path) with the
// IND-CPA secret key and z secret; the copy of the public key inside stays public.
template <int K>
void check_decaps(const char* name) {
  using P = kyber::Params<K>;
  Bytes pk(P::kPublicKeyBytes), sk(P::kSecretKeyBytes), ct(P::kCiphertextBytes);
  Bytes ss(32), ss2(32);
  kyber::keypair<K>(pk.data(), sk.data());
  kyber::encaps<K>(ct.data(), ss.data(), pk.data());
  secret(sk.data(), P::kIndcpaSecretKeyBytes);
  secret(sk.data() + sk.size() - 32, 32);
  for (int tamper = 0; tamper < 2; ++tamper) {
    Bytes c = ct;
    c[c.size() / 2] ^= static_cast<std::uint8_t>(tamper);
    kyber::decaps<K>(ss2.data(), c.data(), sk.data());
    made_public(ss2.data(), ss2.size());
    expect((ss2 == ss) == (tamper == 0), std::string(name) + " decapsulation result");
  }
}

void check_sign(const Sig& sig, Source& source) {
  Bytes pk(sig.length_public_key), sk(sig.length_secret_key), s(sig.length_signature);
  const Bytes msg(100, 0x42);
  source.poison = false;
  sig.keypair(pk.data(), sk.data());
  // rho || K || tr || s1 || s2 || t0: all but rho and tr (a hash of the public key) is secret.
  secret(sk.data() + 32, 32);
  secret(sk.data() + 96, sk.size() - 96);
  source.poison = true;
  for (int i = 0; i < 3; ++i) {
    std::size_t len = 0;
    expect(sig.sign(s.data(), &len, msg.data(), msg.size(), sk.data()) == 0,
           std::string(sig.method_name) + " signing");
    expect(sig.verify(msg.data(), msg.size(), s.data(), len, pk.data()) == 0,
           std::string(sig.method_name) + " signature verifies");
  }
  source.poison = false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "";
  if (path != "portable" && path != "vector") {
    std::fprintf(stderr, "usage: %s portable|vector\n", argv[0]);
    return 2;
  }
  if (path == "vector" && !vector_path_available()) {
    std::fprintf(stderr,
                 "vector path unavailable (no AVX2, or QUVAR_PQ_PORTABLE=1): not checked\n");
    return 77;
  }
  force_portable_path(path == "portable");
  Source source;
  set_random_source(&draw, &source);
  check_decaps<3>("Kyber768");
  check_decaps<4>("Kyber1024");
  for (const char* name : {"Dilithium3", "Dilithium5"}) {
    Sig* sig = sig_new(name);
    check_sign(*sig, source);
    sig_free(sig);
  }
  reset_random_source();
  return failures == 0 ? 0 : 1;
}
