#pragma once
// The run-time switch between the portable code and the AVX2 translation units (*_avx2.cpp,
// compiled with -mavx2). Nothing from those units may run unless use_avx2() is true.
namespace quvar::pq {
namespace detail {
extern bool g_use_avx2;
}
inline bool use_avx2() {
  return detail::g_use_avx2;
}
}  // namespace quvar::pq
