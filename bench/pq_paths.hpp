#pragma once
// The implementations a post-quantum benchmark runs on: the vector path as detected, the
// vector path kept to its AVX2 forms (differs only on a processor with AVX-512), and the
// portable path. Each benchmark is registered once per path, named <case>_<path>.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "quvar/pq/cpu.hpp"

namespace quvar::bench {

struct PqPath {
  const char* suffix;
  bool portable;
  bool avx2_only;
};
inline constexpr PqPath kPqPaths[] = {
    {"vector", false, false}, {"avx2", false, true}, {"portable", true, false}};

// Forces the path for its lifetime; a vector path on a processor without AVX2 is skipped.
class PathScope {
 public:
  PathScope(benchmark::State& state, const PqPath& path) {
    if (!path.portable && !pq::vector_path_available()) state.SkipWithError("no AVX2 here");
    pq::force_portable_path(path.portable);
    pq::force_avx2_forms(path.avx2_only);
  }
  ~PathScope() {
    pq::force_portable_path(false);
    pq::force_avx2_forms(false);
  }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;
};

// Registers fn(state, algorithm, path) as "<family>/<algorithm>_<path>" for every path.
template <class Fn>
void register_on_every_path(const char* family, const char* algorithm, Fn fn,
                            benchmark::TimeUnit unit = benchmark::kMicrosecond,
                            double min_time = 0) {
  for (const PqPath& path : kPqPaths) {
    const std::string name = std::string(family) + "/" + algorithm + "_" + path.suffix;
    auto* b = benchmark::RegisterBenchmark(
        name.c_str(), [fn, algorithm, &path](benchmark::State& s) { fn(s, algorithm, path); });
    b->Unit(unit);
    if (min_time > 0) b->MinTime(min_time);
  }
}

}  // namespace quvar::bench
