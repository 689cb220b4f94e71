#pragma once
// Constant-time checking. The test build defines QUVAR_PQ_CT_CHECK and runs under valgrind's
// memcheck with the secrets marked undefined: every branch or memory index that depends on
// them is then reported. Values the algorithm makes public on purpose pass through
// declassify(); in every other build it does nothing.
#include <cstddef>

#if defined(QUVAR_PQ_CT_CHECK)
#include <valgrind/memcheck.h>
#endif

namespace quvar::pq {

inline void declassify(const void* p, std::size_t n) {
#if defined(QUVAR_PQ_CT_CHECK)
  (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
  (void)p;
  (void)n;
#endif
}

template <class T>
inline T declassify(T v) {
  declassify(&v, sizeof v);
  return v;
}

}  // namespace quvar::pq
