#pragma once
// Runs a test on one implementation of the algorithms: the portable one always, the vector one
// when the processor has AVX2 (with its AVX-512 forms where the processor has those, and once
// more with its AVX2 forms alone).
#include <gtest/gtest.h>

#include <ostream>

#include "quvar/pq/cpu.hpp"

namespace quvar::pq::testing_paths {

struct Path {
  const char* name;
  bool portable;
  bool avx2_only = false;
};
inline void PrintTo(const Path& p, std::ostream* os) {
  *os << p.name;
}

inline constexpr Path kPortable{"Portable", true};
inline constexpr Path kVector{"Vector", false};
inline constexpr Path kAvx2Only{"Avx2Only", false, true};
inline constexpr Path kPaths[] = {kPortable, kVector, kAvx2Only};

// Forces the path for its lifetime; restores the detected choice afterwards.
class ScopedPath {
 public:
  explicit ScopedPath(const Path& p) {
    force_portable_path(p.portable);
    force_avx2_forms(p.avx2_only);
  }
  ~ScopedPath() {
    force_portable_path(false);
    force_avx2_forms(false);
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;
};

}  // namespace quvar::pq::testing_paths

// Skips the current test when it asks for the vector path on a processor without it.
#define QUVAR_SKIP_UNLESS_PATH_RUNS(path)                                 \
  do {                                                                    \
    if (!(path).portable && !::quvar::pq::vector_path_available())        \
      GTEST_SKIP() << "no AVX2 on this processor (or QUVAR_PQ_PORTABLE)"; \
  } while (0)
