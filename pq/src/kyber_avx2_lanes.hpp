#pragma once
// Lane helpers shared by Kyber's AVX2 units. Include only from units built for AVX2; the
// unnamed namespace keeps each unit's copy its own.
#include <immintrin.h>

#include <cstdint>

#include "kyber.hpp"

namespace quvar::pq::kyber::avx2 {
namespace {

inline __m256i load(const std::int16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store(std::int16_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline __m256i vq() {
  return _mm256_set1_epi16(kQ);
}

// (20159 a + 2^25) >> 26 computed as ((20159 a) >> 16 + 2^9) >> 10, which is the same floor.
inline __m256i barrett(__m256i a) {
  __m256i t = _mm256_mulhi_epi16(a, _mm256_set1_epi16(20159));
  t = _mm256_srai_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(512)), 10);
  return _mm256_sub_epi16(a, _mm256_mullo_epi16(t, vq()));
}

inline __m256i to_unsigned(__m256i a) {
  return _mm256_add_epi16(a, _mm256_and_si256(_mm256_srai_epi16(a, 15), vq()));
}

}  // namespace
}  // namespace quvar::pq::kyber::avx2
