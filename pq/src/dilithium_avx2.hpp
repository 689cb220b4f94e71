#pragma once
// AVX2 versions of Dilithium's polynomial arithmetic. Each gives the same coefficients, bit for
// bit, as the portable function of the same name in dilithium_poly.cpp. Call only when
// use_avx2() holds.
#include <cstddef>
#include <cstdint>

#include "dilithium_poly.hpp"

namespace quvar::pq::dil::avx2 {

void ntt(Poly& a);
void invntt_tomont(Poly& a);
void poly_pointwise_montgomery(Poly& r, const Poly& a, const Poly& b);
void poly_reduce(Poly& a);
void poly_caddq(Poly& a);
void poly_add(Poly& r, const Poly& a, const Poly& b);
void poly_sub(Poly& r, const Poly& a, const Poly& b);
int poly_chknorm(const Poly& a, std::int32_t bound);
void polyt1_pack(std::uint8_t* r, const Poly& a);
void polyt1_unpack(Poly& r, const std::uint8_t* a);
void polyt0_pack(std::uint8_t* r, const Poly& a);
void polyt0_unpack(Poly& r, const std::uint8_t* a);
void polyeta_pack(std::uint8_t* r, const Poly& a, int eta);
void polyeta_unpack(Poly& r, const std::uint8_t* a, int eta);
void polyz_pack(std::uint8_t* r, const Poly& a);
void polyz_unpack(Poly& r, const std::uint8_t* a);
void polyw1_pack(std::uint8_t* r, const Poly& a);
// Candidates of 23 bits below q; returns the number accepted (at most len).
std::size_t rej_uniform(std::int32_t* a, std::size_t len, const std::uint8_t* buf,
                        std::size_t buflen);

}  // namespace quvar::pq::dil::avx2

// The NTT and its inverse on AVX-512 (dilithium_avx512.cpp): only when use_avx512vl() holds.
namespace quvar::pq::dil::avx512 {
void ntt(Poly& a);
void invntt_tomont(Poly& a);
}  // namespace quvar::pq::dil::avx512
