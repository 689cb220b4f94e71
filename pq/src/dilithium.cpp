/*
 * Dilithium3 and Dilithium5 key generation, signing and verification, built from one Scheme
 * template that takes each variant's matrix shape (K rows, L columns) and its bounds. Key
 * generation expands a random seed into rho, rho' and a key, draws the matrix A from rho and the
 * short vectors s1 and s2 from rho', and splits t = A s1 + s2 into t1 for the public key and t0
 * for the secret key. Signing repeats attempts with a fresh mask y each time until z and the hints
 * pass every bound. Verification rebuilds w1 from z, the challenge, t1 and the hints, then
 * compares challenges. Secret intermediates live in Wiped structs.
 */
#include "quvar/pq/dilithium.hpp"

#include <array>
#include <cstring>

#include "ct_check.hpp"
#include "dilithium_poly.hpp"
#include "keccak4x.hpp"
#include "quvar/pq/keccak.hpp"
#include "quvar/pq/oqs.hpp"
#include "wipe.hpp"

namespace quvar::pq {
namespace {

using dil::kCrhBytes;
using dil::kN;
using dil::kSeedBytes;
using dil::kTrBytes;
using dil::Poly;

// Dilithium3's matrix is 6 by 5, so K drives every VecK (t, s2, w, hints) and L every VecL (s1, y,
// z).
struct Dilithium3Params {
  static constexpr int K = 6, L = 5, kEta = 4, kTau = 49, kBeta = 196, kOmega = 55;
};
struct Dilithium5Params {
  static constexpr int K = 8, L = 7, kEta = 2, kTau = 60, kBeta = 120, kOmega = 75;
};

template <class P>
struct Scheme {
  static constexpr int K = P::K, L = P::L;
  static constexpr std::size_t kEtaBytes = dil::poly_eta_bytes(P::kEta);
  // Public key layout: rho, then K packed t1 polynomials.
  static constexpr std::size_t kPublicKeyBytes = kSeedBytes + K * dil::kPolyT1Bytes;
  // Secret key layout, in the order keypair writes it and sign_mu reads it: rho, key, tr, L
  // eta-packed s1 polynomials, K eta-packed s2 polynomials, K packed t0 polynomials.
  static constexpr std::size_t kSecretKeyBytes =
      2 * kSeedBytes + kTrBytes + (L + K) * kEtaBytes + K * dil::kPolyT0Bytes;
  // Signature layout: the challenge seed c, L packed z polynomials, then kOmega + K bytes of
  // packed hints.
  static constexpr std::size_t kSignatureBytes = kSeedBytes + L * dil::kPolyZBytes + P::kOmega + K;
  static constexpr std::size_t kW1Bytes = K * dil::kPolyW1Bytes;

  using VecL = std::array<Poly, L>;
  using VecK = std::array<Poly, K>;
  using Matrix = std::array<VecL, K>;

  // A[i][j] uses nonce (i << 8) + j, so row 2, column 3 takes 515. All K*L entries are requested
  // in a single call so the sampler can batch them, and `side` is handed on to it.
  static void expand_matrix(Matrix& a, const std::uint8_t rho[kSeedBytes],
                            LaneHash* side = nullptr) {
    Poly* polys[K * L];
    std::uint16_t nonces[K * L];
    for (int i = 0; i < K; ++i)
      for (int j = 0; j < L; ++j) {
        polys[i * L + j] = &a[i][j];
        nonces[i * L + j] = static_cast<std::uint16_t>((i << 8) + j);
      }
    dil::poly_uniform_many(polys, rho, nonces, K * L, side);
  }

  template <std::size_t M>
  static void ntt_all(std::array<Poly, M>& v) {
    for (auto& p : v) dil::ntt(p);
  }
  template <std::size_t M>
  static void invntt_all(std::array<Poly, M>& v) {
    for (auto& p : v) dil::invntt_tomont(p);
  }
  template <std::size_t M>
  static void reduce_all(std::array<Poly, M>& v) {
    for (auto& p : v) dil::poly_reduce(p);
  }
  template <std::size_t M>
  static void caddq_all(std::array<Poly, M>& v) {
    for (auto& p : v) dil::poly_caddq(p);
  }
  template <std::size_t M>
  static int chknorm_all(const std::array<Poly, M>& v, std::int32_t bound) {
    // ORs every polynomial's verdict with no early exit, so all of them are always checked;
    // nonzero means at least one coefficient reached the bound.
    int bad = 0;
    for (const auto& p : v) bad |= dil::poly_chknorm(p, bound);
    return bad;
  }
  // r = c * v coefficient-wise in the NTT domain.
  template <std::size_t M>
  static void mul_poly(std::array<Poly, M>& r, const Poly& c, const std::array<Poly, M>& v) {
    for (std::size_t i = 0; i < M; ++i) dil::poly_pointwise_montgomery(r[i], c, v[i]);
  }

  // t = A v in the NTT domain; each coefficient below L q in absolute value.
  static void matrix_mul(VecK& t, const Matrix& a, const VecL& v) {
    Poly tmp;
    for (int i = 0; i < K; ++i) {
      // The first product sets t[i]; the remaining columns are added onto it.
      dil::poly_pointwise_montgomery(t[i], a[i][0], v[0]);
      for (int j = 1; j < L; ++j) {
        dil::poly_pointwise_montgomery(tmp, a[i][j], v[j]);
        dil::poly_add(t[i], t[i], tmp);
      }
    }
  }

  static void pack_w1(std::uint8_t* r, const VecK& w1) {
    for (int i = 0; i < K; ++i) dil::polyw1_pack(r + i * dil::kPolyW1Bytes, w1[i]);
  }

  // Mask polynomials drawn ahead of the attempt that uses them: stream first + i in p[i].
  struct MaskStock {
    // Three slots suffice because rounding a draw up to a multiple of four adds at most three
    // spare streams; count says how many slots are valid.
    Poly p[3];
    int first = 0, count = 0;
  };

  // y for attempt `nonce`: streams L nonce .. L nonce + L - 1. On the vector path the streams
  // are drawn in whole groups of four, the spare lanes starting the next attempt's streams
  // (kept in `stock`), so no stream runs alone.
  static void draw_mask(VecL& y, MaskStock& stock, const std::uint8_t* rhoprime,
                        std::uint16_t nonce) {
    const int first = L * nonce;
    int have = 0;
    // Stock is used only if it begins exactly at this attempt's first stream; otherwise it is
    // dropped.
    if (stock.count > 0 && stock.first == first) {
      for (; have < stock.count && have < L; ++have) y[have] = stock.p[have];
    }
    // The stock is emptied before any refill, so a spare polynomial is never handed out twice.
    stock.count = 0;
    const int need = L - have;
    // Dilithium3 (L = 5) on the vector path: attempt 0 draws 8 streams, 0..4 into y and 5..7 into
    // stock. Attempt 1 takes 5..7 from stock, so need is 2, draws 4 (8..9 into y, 10..11 into
    // stock), and stock.first becomes 10.
    const int draw = dil::vector_sampling() ? (need + 3) / 4 * 4 : need;
    // draw never exceeds L + 3, which sizes both arrays.
    Poly* polys[L + 3];
    std::uint16_t nonces[L + 3];
    for (int i = 0; i < draw; ++i) {
      polys[i] = i < need ? &y[have + i] : &stock.p[i - need];
      nonces[i] = static_cast<std::uint16_t>(first + have + i);
    }
    dil::poly_uniform_gamma1_many(polys, rhoprime, nonces, draw);
    stock.first = first + L;
    stock.count = draw - need;
  }

  static int keypair(std::uint8_t* pk, std::uint8_t* sk) {
    struct Secrets {
      std::uint8_t seed[kSeedBytes];
      std::uint8_t expanded[2 * kSeedBytes + kCrhBytes];  // rho || rho' || K
      VecL s1, s1hat;
      VecK s2, t, t0;
    };
    Wiped<Secrets> w;
    auto& s = w.v;
    // A failed random source returns before pk or sk is touched.
    if (!random_bytes(s.seed, kSeedBytes)) return kExternalLibError;
    // Expands the seed into rho || rho' || key; key is the final kSeedBytes.
    shake256(s.expanded, sizeof s.expanded, s.seed, kSeedBytes);
    const std::uint8_t* rho = s.expanded;
    const std::uint8_t* rhoprime = rho + kSeedBytes;
    const std::uint8_t* key = rhoprime + kCrhBytes;

    Matrix a;
    expand_matrix(a, rho);
    {
      Poly* polys[L + K];
      std::uint16_t nonces[L + K];
      // s1 takes nonces 0..L-1 and s2 takes L..L+K-1, all from rho'.
      for (int i = 0; i < L + K; ++i) {
        polys[i] = i < L ? &s.s1[i] : &s.s2[i - L];
        nonces[i] = static_cast<std::uint16_t>(i);
      }
      dil::poly_uniform_eta_many(polys, rhoprime, nonces, L + K, P::kEta);
    }

    // t = A s1 + s2, split into t1 (public) and t0 (secret).
    s.s1hat = s.s1;
    // The NTT runs on a copy, so s1 stays in the normal domain for packing.
    ntt_all(s.s1hat);
    matrix_mul(s.t, a, s.s1hat);
    reduce_all(s.t);
    invntt_all(s.t);
    VecK t1;
    for (int i = 0; i < K; ++i) {
      dil::poly_add(s.t[i], s.t[i], s.s2[i]);
      // Makes each coefficient non-negative before power2round, which returns the high part as t1
      // and stores the low part in t0.
      dil::poly_caddq(s.t[i]);
      for (int j = 0; j < kN; ++j) t1[i].c[j] = dil::power2round(&s.t0[i].c[j], s.t[i].c[j]);
    }

    std::memcpy(pk, rho, kSeedBytes);
    for (int i = 0; i < K; ++i) dil::polyt1_pack(pk + kSeedBytes + i * dil::kPolyT1Bytes, t1[i]);

    std::uint8_t* p = sk;
    std::memcpy(p, rho, kSeedBytes);
    p += kSeedBytes;
    std::memcpy(p, key, kSeedBytes);
    p += kSeedBytes;
    // tr is SHAKE-256 of the finished public key, so it must come after t1 is packed.
    shake256(p, kTrBytes, pk, kPublicKeyBytes);
    p += kTrBytes;
    for (int i = 0; i < L; ++i, p += kEtaBytes) dil::polyeta_pack(p, s.s1[i], P::kEta);
    for (int i = 0; i < K; ++i, p += kEtaBytes) dil::polyeta_pack(p, s.s2[i], P::kEta);
    for (int i = 0; i < K; ++i, p += dil::kPolyT0Bytes) dil::polyt0_pack(p, s.t0[i]);
    return kSuccess;
  }

  // mu = SHAKE-256(tr || M); tr sits in the secret key after rho and K.
  static int sign(std::uint8_t* sig, std::size_t* siglen, const std::uint8_t* m, std::size_t mlen,
                  const std::uint8_t* sk) {
    std::uint8_t mu[kCrhBytes];
    {
      Shake256 h;
      // tr sits at offset 2 * kSeedBytes; a static_assert below ties this offset to
      // kDilithiumSecretTrOffset.
      h.absorb(sk + 2 * kSeedBytes, kTrBytes);
      h.absorb(m, mlen);
      h.finalize();
      h.squeeze(mu, kCrhBytes);
    }
    return sign_mu(sig, siglen, mu, sk);
  }

  static int sign_mu(std::uint8_t* sig, std::size_t* siglen, const std::uint8_t* mu,
                     const std::uint8_t* sk) {
    struct Secrets {
      std::uint8_t rhoprime[kCrhBytes];
      VecL s1, y, z;
      VecK s2, t0, w0, w1, h;  // w0 and w1 of rejected attempts stay private too
      Poly cp;
      MaskStock stock;
      std::uint8_t w1_packed[kW1Bytes];
    };
    Wiped<Secrets> w;
    auto& s = w.v;
    *siglen = 0;

    // rho is public, so it is kept outside the wiped struct.
    std::uint8_t rho[kSeedBytes];
    const std::uint8_t* p = sk;
    std::memcpy(rho, p, kSeedBytes);
    p += kSeedBytes;
    p += kSeedBytes;  // K: only deterministic signing would use it
    p += kTrBytes;    // tr: already in mu
    for (int i = 0; i < L; ++i, p += kEtaBytes) dil::polyeta_unpack(s.s1[i], p, P::kEta);
    for (int i = 0; i < K; ++i, p += kEtaBytes) dil::polyeta_unpack(s.s2[i], p, P::kEta);
    for (int i = 0; i < K; ++i, p += dil::kPolyT0Bytes) dil::polyt0_unpack(s.t0[i], p);

    // A fresh random rho' per call makes signing randomized: two signatures of one message differ.
    if (!random_bytes(s.rhoprime, kCrhBytes)) return kExternalLibError;

    Matrix a;
    expand_matrix(a, rho);
    // s1, s2 and t0 go into the NTT domain once, outside the loop, because every attempt
    // multiplies them by the challenge.
    ntt_all(s.s1);
    ntt_all(s.s2);
    ntt_all(s.t0);

    VecK& w1 = s.w1;
    std::uint8_t c[kSeedBytes];
    // Each attempt takes the next nonce; the loop is left only through the break once every check
    // passes.
    for (std::uint16_t nonce = 0;; ++nonce) {
      draw_mask(s.y, s.stock, s.rhoprime, nonce);

      // w = A y, split into high bits w1 (hashed into the challenge) and low bits w0.
      s.z = s.y;
      ntt_all(s.z);
      matrix_mul(w1, a, s.z);
      reduce_all(w1);
      invntt_all(w1);
      // decompose needs non-negative coefficients; it returns the high bits as w1 and writes the
      // low bits into w0.
      caddq_all(w1);
      for (int i = 0; i < K; ++i)
        for (int j = 0; j < kN; ++j) w1[i].c[j] = dil::decompose(&s.w0[i].c[j], w1[i].c[j]);

      pack_w1(s.w1_packed, w1);
      {
        Shake256 h;
        h.absorb(mu, kCrhBytes);
        h.absorb(s.w1_packed, kW1Bytes);
        h.finalize();
        h.squeeze(c, kSeedBytes);
      }
      // The challenge is public: an accepted one goes into the signature, and a rejected one
      // is a hash of w1 for a fresh y that is never shown, so it says nothing about the key.
      declassify(c, kSeedBytes);
      // Expands c into a challenge polynomial with kTau nonzero coefficients and moves it into the
      // NTT domain.
      dil::poly_challenge(s.cp, c, P::kTau);
      dil::ntt(s.cp);

      // z = y + c s1 must not reveal s1.
      mul_poly(s.z, s.cp, s.s1);
      invntt_all(s.z);
      for (int i = 0; i < L; ++i) dil::poly_add(s.z[i], s.z[i], s.y[i]);
      reduce_all(s.z);
      // Whether an attempt is rejected is public (the number of attempts shows in the time);
      // each check reveals only its verdict.
      if (declassify(chknorm_all(s.z, dil::kGamma1 - P::kBeta))) continue;

      // The low bits of w - c s2 must stay clear of the rounding boundary.
      mul_poly(s.h, s.cp, s.s2);
      invntt_all(s.h);
      for (int i = 0; i < K; ++i) dil::poly_sub(s.w0[i], s.w0[i], s.h[i]);
      reduce_all(s.w0);
      // Leaves w0 holding the low bits of w - c s2, which the hints below build on.
      if (declassify(chknorm_all(s.w0, dil::kGamma2 - P::kBeta))) continue;

      mul_poly(s.h, s.cp, s.t0);
      invntt_all(s.h);
      reduce_all(s.h);
      // c t0 must stay below gamma2 for the hints to recover w1.
      if (declassify(chknorm_all(s.h, dil::kGamma2))) continue;

      int hints = 0;
      for (int i = 0; i < K; ++i) {
        dil::poly_add(s.w0[i], s.w0[i], s.h[i]);
        for (int j = 0; j < kN; ++j) {
          // Each hint is computed from w0 + c t0 and the matching w1 coefficient; their sum is
          // checked against kOmega.
          s.h[i].c[j] = dil::make_hint(s.w0[i].c[j], w1[i].c[j]);
          hints += s.h[i].c[j];
        }
      }
      if (declassify(static_cast<int>(hints > P::kOmega))) continue;
      break;
    }
    // The accepted z and hints are the signature.
    declassify(s.z.data(), sizeof s.z);
    declassify(s.h.data(), sizeof s.h);

    std::uint8_t* out = sig;
    std::memcpy(out, c, kSeedBytes);
    out += kSeedBytes;
    for (int i = 0; i < L; ++i, out += dil::kPolyZBytes) dil::polyz_pack(out, s.z[i]);
    // Output is c, then z, then the packed hints, matching kSignatureBytes; siglen is set only
    // after it is written.
    dil::pack_hint(out, s.h.data(), K, P::kOmega);
    *siglen = kSignatureBytes;
    return kSuccess;
  }

  static int verify(const std::uint8_t* m, std::size_t mlen, const std::uint8_t* sig,
                    std::size_t siglen, const std::uint8_t* pk) {
    // Any length other than the exact signature size is rejected before parsing.
    if (siglen != kSignatureBytes) return kError;
    // tr = H(pk) rides beside the matrix; mu is needed only at the end.
    LaneHash trh(Shake256::kRate, 0x1F, pk, kPublicKeyBytes);
    // trh is finished only when mu is requested, which verify_with does after expand_matrix has
    // used it.
    const auto mu = [&](std::uint8_t out[kCrhBytes]) {
      std::uint8_t tr[kTrBytes];
      trh.finish(tr, kTrBytes);
      Shake256 hs;
      hs.absorb(tr, kTrBytes);
      hs.absorb(m, mlen);
      hs.finalize();
      hs.squeeze(out, kCrhBytes);
    };
    return verify_with(mu, sig, pk, &trh);
  }

  static int verify_mu(const std::uint8_t* mu, const std::uint8_t* sig, std::size_t siglen,
                       const std::uint8_t* pk) {
    if (siglen != kSignatureBytes) return kError;
    // mu comes from the caller, so no side hash runs beside the matrix.
    const auto given = [&](std::uint8_t out[kCrhBytes]) { std::memcpy(out, mu, kCrhBytes); };
    return verify_with(given, sig, pk, nullptr);
  }

  // get_mu(out) writes mu when it is needed; `side` may ride beside the matrix.
  template <class GetMu>
  static int verify_with(GetMu&& get_mu, const std::uint8_t* sig, const std::uint8_t* pk,
                         LaneHash* side) {
    const std::uint8_t* c = sig;
    VecL z;
    for (int i = 0; i < L; ++i) dil::polyz_unpack(z[i], sig + kSeedBytes + i * dil::kPolyZBytes);
    VecK h;
    // A malformed hint encoding rejects the signature.
    if (!dil::unpack_hint(h.data(), K, P::kOmega, sig + kSeedBytes + L * dil::kPolyZBytes))
      return kError;
    // Same bound as signing: any z coefficient at or above gamma1 - beta rejects the signature.
    if (chknorm_all(z, dil::kGamma1 - P::kBeta)) return kError;

    const std::uint8_t* rho = pk;
    VecK t1;
    for (int i = 0; i < K; ++i) dil::polyt1_unpack(t1[i], pk + kSeedBytes + i * dil::kPolyT1Bytes);

    // w1' = UseHint(h, A z - c t1 2^d).
    Poly cp;
    dil::poly_challenge(cp, c, P::kTau);
    dil::ntt(cp);
    Matrix a;
    expand_matrix(a, rho, side);
    ntt_all(z);
    VecK w1;
    matrix_mul(w1, a, z);
    for (int i = 0; i < K; ++i) {
      // Scales t1 by 2^d, then forms c t1 in the NTT domain to subtract from A z.
      dil::poly_shiftl(t1[i]);
      dil::ntt(t1[i]);
      dil::poly_pointwise_montgomery(t1[i], cp, t1[i]);
      dil::poly_sub(w1[i], w1[i], t1[i]);
    }
    reduce_all(w1);
    invntt_all(w1);
    caddq_all(w1);
    for (int i = 0; i < K; ++i)
      for (int j = 0; j < kN; ++j) w1[i].c[j] = dil::use_hint(w1[i].c[j], h[i].c[j]);

    std::uint8_t w1_packed[kW1Bytes];
    pack_w1(w1_packed, w1);
    std::uint8_t mu[kCrhBytes];
    // mu is fetched only now, after the side hash has finished riding beside the matrix.
    get_mu(mu);
    std::uint8_t c2[kSeedBytes];
    Shake256 hs;
    hs.absorb(mu, kCrhBytes);
    hs.absorb(w1_packed, kW1Bytes);
    hs.finalize();
    hs.squeeze(c2, kSeedBytes);
    // Accepts only if the recomputed challenge equals the first kSeedBytes of the signature.
    return std::memcmp(c, c2, kSeedBytes) == 0 ? kSuccess : kError;
  }
};

using D3 = Scheme<Dilithium3Params>;
using D5 = Scheme<Dilithium5Params>;
// Ties each template-derived size to the public header constants, so a mismatch fails to compile.
static_assert(D3::kPublicKeyBytes == kDilithium3PublicKeyBytes);
static_assert(D3::kSecretKeyBytes == kDilithium3SecretKeyBytes);
static_assert(D3::kSignatureBytes == kDilithium3SignatureBytes);
static_assert(D5::kPublicKeyBytes == kDilithium5PublicKeyBytes);
static_assert(D5::kSecretKeyBytes == kDilithium5SecretKeyBytes);
static_assert(D5::kSignatureBytes == kDilithium5SignatureBytes);
static_assert(kTrBytes == kDilithiumTrBytes && kCrhBytes == kDilithiumMuBytes);
// Keeps the tr offset read by sign equal to the exported constant.
static_assert(2 * kSeedBytes == kDilithiumSecretTrOffset);

}  // namespace

// Each exported function forwards to the matching Scheme instantiation, unchanged.
int dilithium3_keypair(std::uint8_t* public_key, std::uint8_t* secret_key) {
  return D3::keypair(public_key, secret_key);
}
int dilithium3_sign(std::uint8_t* signature, std::size_t* signature_len,
                    const std::uint8_t* message, std::size_t message_len,
                    const std::uint8_t* secret_key) {
  return D3::sign(signature, signature_len, message, message_len, secret_key);
}
int dilithium3_verify(const std::uint8_t* message, std::size_t message_len,
                      const std::uint8_t* signature, std::size_t signature_len,
                      const std::uint8_t* public_key) {
  return D3::verify(message, message_len, signature, signature_len, public_key);
}

// Signs a precomputed mu, skipping the tr-and-message hash that dilithium3_sign performs.
int dilithium3_sign_mu(std::uint8_t* signature, std::size_t* signature_len, const std::uint8_t* mu,
                       const std::uint8_t* secret_key) {
  return D3::sign_mu(signature, signature_len, mu, secret_key);
}
int dilithium3_verify_mu(const std::uint8_t* mu, const std::uint8_t* signature,
                         std::size_t signature_len, const std::uint8_t* public_key) {
  return D3::verify_mu(mu, signature, signature_len, public_key);
}

int dilithium5_keypair(std::uint8_t* public_key, std::uint8_t* secret_key) {
  return D5::keypair(public_key, secret_key);
}
int dilithium5_sign(std::uint8_t* signature, std::size_t* signature_len,
                    const std::uint8_t* message, std::size_t message_len,
                    const std::uint8_t* secret_key) {
  return D5::sign(signature, signature_len, message, message_len, secret_key);
}
int dilithium5_verify(const std::uint8_t* message, std::size_t message_len,
                      const std::uint8_t* signature, std::size_t signature_len,
                      const std::uint8_t* public_key) {
  return D5::verify(message, message_len, signature, signature_len, public_key);
}

int dilithium5_sign_mu(std::uint8_t* signature, std::size_t* signature_len, const std::uint8_t* mu,
                       const std::uint8_t* secret_key) {
  return D5::sign_mu(signature, signature_len, mu, secret_key);
}
int dilithium5_verify_mu(const std::uint8_t* mu, const std::uint8_t* signature,
                         std::size_t signature_len, const std::uint8_t* public_key) {
  return D5::verify_mu(mu, signature, signature_len, public_key);
}

}  // namespace quvar::pq
