#pragma once
// Runs a test on one implementation of the algorithms: the portable one always, the AVX2 one
// when the processor has it.
#include <gtest/gtest.h>

#include <ostream>

#include "quvar/pq/cpu.hpp"

namespace quvar::pq::testing_paths {

struct Path {
  const char* name;
  bool portable;
};
inline void PrintTo(const Path& p, std::ostream* os) {
  *os << p.name;
}

inline constexpr Path kPortable{"Portable", true};
inline constexpr Path kVector{"Vector", false};
inline constexpr Path kPaths[] = {kPortable, kVector};

// Forces the path for its lifetime; restores the detected choice afterwards.
class ScopedPath {
 public:
  explicit ScopedPath(const Path& p) { force_portable_path(p.portable); }
  ~ScopedPath() { force_portable_path(false); }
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
