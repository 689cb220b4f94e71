#pragma once
// The run-time switch between the portable code and the AVX2 translation units (*_avx2.cpp,
// compiled with -mavx2). Nothing from those units may run unless use_avx2() is true, and
// nothing from the *_avx512.cpp units unless use_avx512vl() is true as well.
namespace quvar::pq {
namespace detail {
extern bool g_use_avx2;
extern bool g_has_avx512vl;
}
inline bool use_avx2() {
  return detail::g_use_avx2;
}
// Within the vector path: the processor also has AVX-512F and AVX-512VL, which the four-way
// permutation and Dilithium's NTT use (*_avx512.cpp).
inline bool use_avx512vl() {
  return detail::g_has_avx512vl;
}
}  // namespace quvar::pq
