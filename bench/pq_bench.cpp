// Post-quantum operations per call, through the algorithm objects the provider uses.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "quvar/pq/cpu.hpp"
#include "quvar/pq/keccak.hpp"
#include "quvar/pq/oqs.hpp"

namespace {

using quvar::pq::Kem;

// Runs a benchmark on one implementation: the portable one, or the AVX2 one (skipped on a
// processor without it).
struct PathScope {
  PathScope(benchmark::State& state, bool portable) {
    if (!portable && !quvar::pq::vector_path_available()) state.SkipWithError("no AVX2 here");
    quvar::pq::force_portable_path(portable);
  }
  ~PathScope() { quvar::pq::force_portable_path(false); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;
};

struct KemHandle {
  explicit KemHandle(const char* name) : kem(quvar::pq::kem_new(name)) {}
  ~KemHandle() { quvar::pq::kem_free(kem); }
  Kem* kem;
};

void BM_KemKeypair(benchmark::State& state, const char* name, bool portable) {
  PathScope path(state, portable);
  if (state.error_occurred()) return;
  KemHandle h(name);
  if (h.kem == nullptr) return state.SkipWithError("unknown algorithm");
  std::vector<std::uint8_t> pk(h.kem->length_public_key), sk(h.kem->length_secret_key);
  for (auto _ : state) {
    if (h.kem->keypair(pk.data(), sk.data()) != 0) return state.SkipWithError("keypair failed");
    benchmark::DoNotOptimize(pk.data());
  }
}

void BM_KemEncaps(benchmark::State& state, const char* name, bool portable) {
  PathScope path(state, portable);
  if (state.error_occurred()) return;
  KemHandle h(name);
  if (h.kem == nullptr) return state.SkipWithError("unknown algorithm");
  std::vector<std::uint8_t> pk(h.kem->length_public_key), sk(h.kem->length_secret_key),
      ct(h.kem->length_ciphertext), ss(h.kem->length_shared_secret);
  h.kem->keypair(pk.data(), sk.data());
  for (auto _ : state) {
    if (h.kem->encaps(ct.data(), ss.data(), pk.data()) != 0) {
      return state.SkipWithError("encaps failed");
    }
    benchmark::DoNotOptimize(ss.data());
  }
}

void BM_KemDecaps(benchmark::State& state, const char* name, bool portable) {
  PathScope path(state, portable);
  if (state.error_occurred()) return;
  KemHandle h(name);
  if (h.kem == nullptr) return state.SkipWithError("unknown algorithm");
  std::vector<std::uint8_t> pk(h.kem->length_public_key), sk(h.kem->length_secret_key),
      ct(h.kem->length_ciphertext), ss(h.kem->length_shared_secret);
  h.kem->keypair(pk.data(), sk.data());
  h.kem->encaps(ct.data(), ss.data(), pk.data());
  for (auto _ : state) {
    h.kem->decaps(ss.data(), ct.data(), sk.data());
    benchmark::DoNotOptimize(ss.data());
  }
}

// The permutation dominates matrix expansion and hashing in every algorithm here.
void BM_KeccakF1600(benchmark::State& state, bool portable) {
  PathScope path(state, portable);
  if (state.error_occurred()) return;
  std::uint64_t s[25] = {};
  for (auto _ : state) {
    quvar::pq::keccak_f1600(s);
    benchmark::DoNotOptimize(s);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_KeccakF1600, vector, false)->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(BM_KeccakF1600, portable, true)->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(BM_KemKeypair, Kyber768_vector, "Kyber768", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KemKeypair, Kyber768_portable, "Kyber768", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KemEncaps, Kyber768_vector, "Kyber768", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KemEncaps, Kyber768_portable, "Kyber768", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KemDecaps, Kyber768_vector, "Kyber768", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KemDecaps, Kyber768_portable, "Kyber768", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KemKeypair, Kyber1024_vector, "Kyber1024", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KemKeypair, Kyber1024_portable, "Kyber1024", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KemEncaps, Kyber1024_vector, "Kyber1024", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KemEncaps, Kyber1024_portable, "Kyber1024", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KemDecaps, Kyber1024_vector, "Kyber1024", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KemDecaps, Kyber1024_portable, "Kyber1024", true)
    ->Unit(benchmark::kMicrosecond);
