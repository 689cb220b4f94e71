#pragma once
// AVX2 versions of Kyber's polynomial arithmetic. Each gives the same coefficients, bit for bit,
// as the portable function of the same name in kyber_poly.cpp. Call only when use_avx2() holds.
#include <cstddef>
#include <cstdint>

#include "kyber.hpp"

namespace quvar::pq::kyber::avx2 {

void ntt(Poly& p);
void invntt_tomont(Poly& p);
// r = sum over l < k of a[l] * b[l] in the NTT domain, times 2^-16.
void basemul_acc(Poly& r, const Poly* a, const Poly* b, int k);
void poly_reduce(Poly& p);
void poly_tomont(Poly& p);
void poly_add(Poly& r, const Poly& a);
void poly_sub_from(Poly& r, const Poly& a);  // r = a - r
// Centered binomial noise (eta 2) from 128 bytes.
void cbd2(Poly& p, const std::uint8_t* buf);
// Rejection sampling of 12-bit candidates below q; returns the number accepted (at most len).
int rej_uniform(std::int16_t* r, int len, const std::uint8_t* buf, std::size_t buflen);
void poly_tobytes(std::uint8_t* out, const Poly& p);
void poly_frombytes(Poly& p, const std::uint8_t* in);
void poly_compress(std::uint8_t* out, const Poly& p, int d);
void poly_decompress(Poly& p, const std::uint8_t* in, int d);
void poly_frommsg(Poly& p, const std::uint8_t* msg);
void poly_tomsg(std::uint8_t* msg, const Poly& p);

}  // namespace quvar::pq::kyber::avx2
