// The Kyber KEM: the IND-CPA scheme on top of kyber_poly.cpp and the transform that makes it
// a KEM with implicit rejection.
#include "kyber.hpp"

#include <cstring>

#include "kyber_poly.hpp"
#include "quvar/pq/keccak.hpp"
#include "quvar/pq/oqs.hpp"
#include "wipe.hpp"

namespace quvar::pq::kyber {
namespace {

// Value barrier: keeps the compiler from turning masked selections into branches.
inline std::uint8_t opaque(std::uint8_t v) {
#if defined(__GNUC__)
  // The "+r" constraint marks v as read and rewritten in a register, so the compiler loses its
  // knowledge that the value is only 0 or 1.
  __asm__("" : "+r"(v));
#endif
  return v;
}

// Hashes d with SHA3-512 into rho, the matrix seed, and sigma, the noise seed. It samples s and e,
// forms t = A s + e in the NTT domain, and writes s to sk and t followed by rho to pk, at 384
// bytes per polynomial.
template <int K>
void indcpa_keypair(std::uint8_t* pk, std::uint8_t* sk, const std::uint8_t* d) {
  std::uint8_t rho_sigma[2 * kSymBytes];
  sha3_512(rho_sigma, d, kSymBytes);
  const std::uint8_t* rho = rho_sigma;
  const std::uint8_t* sigma = rho_sigma + kSymBytes;

  Poly a[K][K];
  gen_matrix<K>(a, rho, false);
  Poly s[K], e[K], t[K];
  {
    Poly* noise[2 * K];
    for (int i = 0; i < K; ++i) noise[i] = &s[i];
    for (int i = 0; i < K; ++i) noise[K + i] = &e[i];
    // All 2K polynomials are drawn from sigma in one call, s first and then e; their positions in
    // noise decide which polynomial receives which output.
    getnoise_many(noise, 2 * K, sigma, 0);
  }
  for (int i = 0; i < K; ++i) {
    // Both s and e are transformed so that e can be added to t in the NTT domain, and so that sk
    // stores s already transformed for indcpa_dec.
    ntt(s[i]);
    poly_reduce(s[i]);
    ntt(e[i]);
    poly_reduce(e[i]);
  }
  for (int i = 0; i < K; ++i) {
    polyvec_basemul_acc<K>(t[i], a[i], s);
    // basemul leaves a 2^-16 factor, which poly_tomont's Montgomery multiply by kMont2 cancels so
    // that t matches the scale of e before the add.
    poly_tomont(t[i]);
    poly_add(t[i], e[i]);
    poly_reduce(t[i]);
  }
  for (int i = 0; i < K; ++i) {
    poly_tobytes(sk + i * Params<K>::kPolyBytes, s[i]);
    poly_tobytes(pk + i * Params<K>::kPolyBytes, t[i]);
  }
  // The seed rho goes after the K encoded polynomials, which is where gen_enc_matrix reads it.
  std::memcpy(pk + K * Params<K>::kPolyBytes, rho, kSymBytes);

  wipe(rho_sigma, sizeof rho_sigma);
  wipe(s, sizeof s);
  wipe(e, sizeof e);
  wipe(t, sizeof t);
}

// The transposed matrix of public key pk, with `side` riding along (see gen_matrix).
template <int K>
void gen_enc_matrix(Poly (&at)[K][K], const std::uint8_t* pk, LaneHash& side) {
  // The true argument asks gen_matrix for the transposed matrix, as encryption multiplies by A^T.
  gen_matrix<K>(at, pk + K * Params<K>::kPolyBytes, true, &side);
}

// at: the transposed matrix of pk (gen_enc_matrix).
template <int K>
void indcpa_enc(std::uint8_t* ct, const std::uint8_t* msg, const std::uint8_t* pk,
                const std::uint8_t* coins, const Poly (&at)[K][K]) {
  using P = Params<K>;
  Poly t[K];
  for (int i = 0; i < K; ++i) poly_frombytes(t[i], pk + i * P::kPolyBytes);

  Poly r[K], e1[K], e2, k, u[K], v;
  {
    Poly* noise[2 * K + 1];
    for (int i = 0; i < K; ++i) noise[i] = &r[i];
    for (int i = 0; i < K; ++i) noise[K + i] = &e1[i];
    noise[2 * K] = &e2;
    // The coins seed r, e1 and e2, which make 2K + 1 polynomials; e2 is last.
    getnoise_many(noise, 2 * K + 1, coins, 0);
  }
  for (int i = 0; i < K; ++i) {
    ntt(r[i]);
    poly_reduce(r[i]);
  }
  for (int i = 0; i < K; ++i) {
    polyvec_basemul_acc<K>(u[i], at[i], r);
    // The 2^-16 from basemul and the 2^16 from invntt_tomont cancel, which leaves u in normal form
    // for adding e1.
    invntt_tomont(u[i]);
    poly_add(u[i], e1[i]);
  }
  polyvec_basemul_acc<K>(v, t, r);
  invntt_tomont(v);
  poly_frommsg(k, msg);
  poly_add(v, e2);
  poly_add(v, k);

  // Each of the K u polynomials takes kDu * 32 bytes, followed by v at kDv * 32 bytes: 960 + 128 =
  // 1088 bytes for K = 3 and 1408 + 160 = 1568 for K = 4.
  for (int i = 0; i < K; ++i) poly_compress(ct + i * P::kDu * kN / 8, u[i], P::kDu);
  poly_compress(ct + K * P::kDu * kN / 8, v, P::kDv);

  wipe(r, sizeof r);
  wipe(e1, sizeof e1);
  wipe(&e2, sizeof e2);
  wipe(&k, sizeof k);
  wipe(u, sizeof u);
  wipe(&v, sizeof v);
}

// Recovers the message as v - s^T u. The stored s is already in the NTT domain, so only u is
// transformed.
template <int K>
void indcpa_dec(std::uint8_t* msg, const std::uint8_t* ct, const std::uint8_t* sk) {
  using P = Params<K>;
  Poly u[K], v, s[K], mp;
  for (int i = 0; i < K; ++i) {
    poly_decompress(u[i], ct + i * P::kDu * kN / 8, P::kDu);
    ntt(u[i]);
    poly_reduce(u[i]);
  }
  poly_decompress(v, ct + K * P::kDu * kN / 8, P::kDv);
  for (int i = 0; i < K; ++i) poly_frombytes(s[i], sk + i * P::kPolyBytes);

  polyvec_basemul_acc<K>(mp, s, u);
  invntt_tomont(mp);
  // poly_sub_from computes r = a - r, so mp becomes v - mp here.
  poly_sub_from(mp, v);
  poly_tomsg(msg, mp);

  wipe(s, sizeof s);
  wipe(&mp, sizeof mp);
  wipe(&v, sizeof v);
}

// 1 when the buffers differ, 0 when equal; no early exit.
std::uint8_t ct_differ(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  // OR-accumulates every byte difference, so r is 0 only when all bytes match.
  std::uint8_t r = 0;
  for (std::size_t i = 0; i < n; ++i) r = static_cast<std::uint8_t>(r | (a[i] ^ b[i]));
  // Negating r in 64 bits sets the top bit exactly when r is nonzero. For example, r = 5 gives
  // 2^64 - 5, which shifts down to 1, while r = 0 stays 0.
  return static_cast<std::uint8_t>((-std::uint64_t{opaque(r)}) >> 63);
}

// r = x when flag is 1, unchanged when 0, by masking.
void ct_select(std::uint8_t* r, const std::uint8_t* x, std::size_t n, std::uint8_t flag) {
  // flag must be 0 or 1, which gives a mask of 0x00 or 0xFF; any other value would mix bits of x
  // and r.
  const auto mask = static_cast<std::uint8_t>(-opaque(flag));
  for (std::size_t i = 0; i < n; ++i) {
    // With a full mask, r ^ (x ^ r) leaves x; with a zero mask, r is unchanged.
    r[i] = static_cast<std::uint8_t>(r[i] ^ (mask & (x[i] ^ r[i])));
  }
}

}  // namespace

// sk is laid out as the IND-CPA secret key, then pk, then H(pk), then z. For K = 3 that is 1152 +
// 1184 + 32 + 32 = 2400 bytes, which is kSecretKeyBytes.
template <int K>
void keypair_derand(std::uint8_t* pk, std::uint8_t* sk, const std::uint8_t* d,
                    const std::uint8_t* z) {
  using P = Params<K>;
  indcpa_keypair<K>(pk, sk, d);
  std::uint8_t* tail = sk + P::kIndcpaSecretKeyBytes;
  std::memcpy(tail, pk, P::kPublicKeyBytes);
  sha3_256(tail + P::kPublicKeyBytes, pk, P::kPublicKeyBytes);
  std::memcpy(tail + P::kPublicKeyBytes + kSymBytes, z, kSymBytes);
}

template <int K>
void encaps_derand(std::uint8_t* ct, std::uint8_t* ss, const std::uint8_t* pk,
                   const std::uint8_t* m) {
  using P = Params<K>;
  std::uint8_t buf[2 * kSymBytes];  // H(m) || H(pk)
  std::uint8_t kr[2 * kSymBytes];   // K-bar || coins, then K-bar || H(c)
  sha3_256(buf, m, kSymBytes);
  // H(pk) rides beside the matrix, which does not depend on the coins.
  Poly at[K][K];
  // The arguments are the SHA3-256 rate of 136 bytes and the SHA3 domain byte 0x06. The hash
  // absorbs pk while the matrix is generated.
  LaneHash hpk(136, 0x06, pk, P::kPublicKeyBytes);
  gen_enc_matrix<K>(at, pk, hpk);
  // finish must follow gen_enc_matrix, the call that advances the side hash.
  hpk.finish(buf + kSymBytes, kSymBytes);
  // The first half of kr becomes K-bar and the second half the coins, both derived from H(m) ||
  // H(pk).
  sha3_512(kr, buf, sizeof buf);
  indcpa_enc<K>(ct, buf, pk, kr + kSymBytes, at);
  // This overwrites the coins with H(c) only after indcpa_enc has consumed them.
  sha3_256(kr + kSymBytes, ct, P::kCiphertextBytes);
  shake256(ss, P::kSharedSecretBytes, kr, sizeof kr);
  wipe(buf, sizeof buf);
  wipe(kr, sizeof kr);
}

// When either random call fails, both seeds are wiped and pk and sk are left unwritten.
template <int K>
int keypair(std::uint8_t* pk, std::uint8_t* sk) {
  std::uint8_t d[kSymBytes], z[kSymBytes];
  if (!random_bytes(d, kSymBytes) || !random_bytes(z, kSymBytes)) {
    wipe(d, sizeof d);
    wipe(z, sizeof z);
    return kExternalLibError;
  }
  keypair_derand<K>(pk, sk, d, z);
  wipe(d, sizeof d);
  wipe(z, sizeof z);
  return kSuccess;
}

template <int K>
int encaps(std::uint8_t* ct, std::uint8_t* ss, const std::uint8_t* pk) {
  std::uint8_t m[kSymBytes];
  if (!random_bytes(m, kSymBytes)) return kExternalLibError;
  encaps_derand<K>(ct, ss, pk, m);
  wipe(m, sizeof m);
  return kSuccess;
}

// Always returns kSuccess; a bad ciphertext still yields a key, derived from z.
template <int K>
int decaps(std::uint8_t* ss, const std::uint8_t* ct, const std::uint8_t* sk) {
  using P = Params<K>;
  const std::uint8_t* pk = sk + P::kIndcpaSecretKeyBytes;
  const std::uint8_t* hpk = pk + P::kPublicKeyBytes;
  const std::uint8_t* z = hpk + kSymBytes;

  std::uint8_t buf[2 * kSymBytes];  // m' || H(pk)
  std::uint8_t kr[2 * kSymBytes];   // K-bar' || coins', then key material for the KDF
  std::uint8_t cmp[P::kCiphertextBytes];
  // The second half of buf is the H(pk) stored in sk, which saves rehashing pk.
  indcpa_dec<K>(buf, ct, sk);
  std::memcpy(buf + kSymBytes, hpk, kSymBytes);
  sha3_512(kr, buf, sizeof buf);
  // H(c) rides beside the matrix of the re-encryption.
  Poly at[K][K];
  LaneHash hc(136, 0x06, ct, P::kCiphertextBytes);
  gen_enc_matrix<K>(at, pk, hc);
  // Re-encrypts m' with coins'; a valid ciphertext reproduces ct byte for byte.
  indcpa_enc<K>(cmp, buf, pk, kr + kSymBytes, at);
  const std::uint8_t fail = ct_differ(ct, cmp, P::kCiphertextBytes);
  // This replaces coins' with H(c), which is safe because re-encryption has already used them.
  hc.finish(kr + kSymBytes, kSymBytes);
  // Implicit rejection: a ciphertext that does not re-encrypt yields KDF(z || H(c)).
  ct_select(kr, z, kSymBytes, fail);
  shake256(ss, P::kSharedSecretBytes, kr, sizeof kr);
  wipe(buf, sizeof buf);
  wipe(kr, sizeof kr);
  wipe(cmp, sizeof cmp);
  return kSuccess;
}

// These explicit instantiations match the extern template declarations in kyber.hpp, so callers
// link against these copies.
#define QUVAR_KYBER_INSTANTIATE(K)                                                   \
  template int keypair<K>(std::uint8_t*, std::uint8_t*);                             \
  template int encaps<K>(std::uint8_t*, std::uint8_t*, const std::uint8_t*);         \
  template int decaps<K>(std::uint8_t*, const std::uint8_t*, const std::uint8_t*);   \
  template void keypair_derand<K>(std::uint8_t*, std::uint8_t*, const std::uint8_t*, \
                                  const std::uint8_t*);                              \
  template void encaps_derand<K>(std::uint8_t*, std::uint8_t*, const std::uint8_t*,  \
                                 const std::uint8_t*);
// Only K = 3 and K = 4 exist; Params rejects any other K at compile time.
QUVAR_KYBER_INSTANTIATE(3)
QUVAR_KYBER_INSTANTIATE(4)
#undef QUVAR_KYBER_INSTANTIATE

}  // namespace quvar::pq::kyber
