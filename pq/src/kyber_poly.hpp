#pragma once
// Kyber's polynomial layer (kyber_poly.cpp) as the KEM uses it. Every function takes the vector
// path when use_avx2() holds and gives the same result either way.
#include <cstdint>

#include "keccak4x.hpp"
#include "kyber.hpp"

namespace quvar::pq::kyber {

void poly_reduce(Poly& p);
void poly_add(Poly& r, const Poly& a);
void poly_sub_from(Poly& r, const Poly& a);  // r = a - r
void poly_tomont(Poly& p);
// r = sum over l < K of a[l] * b[l] in the NTT domain, times 2^-16.
template <int K>
void polyvec_basemul_acc(Poly& r, const Poly* a, const Poly* b);

void poly_tobytes(std::uint8_t* out, const Poly& p);
void poly_frombytes(Poly& p, const std::uint8_t* in);
void poly_compress(std::uint8_t* out, const Poly& p, int d);
void poly_decompress(Poly& p, const std::uint8_t* in, int d);
void poly_frommsg(Poly& p, const std::uint8_t* msg);
void poly_tomsg(std::uint8_t* msg, const Poly& p);

// Noise polynomials p[i] (CBD_2 of SHAKE-256(seed || nonce)) with nonces first, first + 1, ...
void getnoise_many(Poly* const* p, int count, const std::uint8_t* seed, std::uint8_t first);
// A[i][j] = Parse(SHAKE-128(rho || j || i)); transposed swaps the two index bytes. With
// `side`, a hash of public data rides in the fourth lane of the first batches while it has
// blocks left; the caller finishes it.
template <int K>
void gen_matrix(Poly (&a)[K][K], const std::uint8_t* rho, bool transposed,
                LaneHash* side = nullptr);

extern template void polyvec_basemul_acc<3>(Poly&, const Poly*, const Poly*);
extern template void polyvec_basemul_acc<4>(Poly&, const Poly*, const Poly*);
extern template void gen_matrix<3>(Poly (&)[3][3], const std::uint8_t*, bool, LaneHash*);
extern template void gen_matrix<4>(Poly (&)[4][4], const std::uint8_t*, bool, LaneHash*);

}  // namespace quvar::pq::kyber
