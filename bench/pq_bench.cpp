// Post-quantum operations per call, through the algorithm objects the provider uses.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "quvar/pq/keccak.hpp"
#include "pq_paths.hpp"
#include "quvar/pq/oqs.hpp"

namespace {

using quvar::pq::Kem;

// Frees the object made by kem_new on scope exit; kem is null for an unknown name, which every
// caller checks.
struct KemHandle {
  explicit KemHandle(const char* name) : kem(quvar::pq::kem_new(name)) {}
  ~KemHandle() { quvar::pq::kem_free(kem); }
  Kem* kem;
};

void BM_KemKeypair(benchmark::State& state, const char* name, const quvar::bench::PqPath& on) {
  // Set before the algorithm object and checked at once; a missing vector path has already marked
  // the state as errored.
  quvar::bench::PathScope path(state, on);
  if (state.error_occurred()) return;
  KemHandle h(name);
  if (h.kem == nullptr) return state.SkipWithError("unknown algorithm");
  // Buffers are sized from the algorithm's own lengths, and each iteration overwrites them.
  std::vector<std::uint8_t> pk(h.kem->length_public_key), sk(h.kem->length_secret_key);
  for (auto _ : state) {
    if (h.kem->keypair(pk.data(), sk.data()) != 0) return state.SkipWithError("keypair failed");
    benchmark::DoNotOptimize(pk.data());
  }
}

void BM_KemEncaps(benchmark::State& state, const char* name, const quvar::bench::PqPath& on) {
  quvar::bench::PathScope path(state, on);
  if (state.error_occurred()) return;
  KemHandle h(name);
  if (h.kem == nullptr) return state.SkipWithError("unknown algorithm");
  std::vector<std::uint8_t> pk(h.kem->length_public_key), sk(h.kem->length_secret_key),
      ct(h.kem->length_ciphertext), ss(h.kem->length_shared_secret);
  // One keypair made before timing; every encaps call writes a fresh ciphertext and shared secret.
  h.kem->keypair(pk.data(), sk.data());
  for (auto _ : state) {
    if (h.kem->encaps(ct.data(), ss.data(), pk.data()) != 0) {
      return state.SkipWithError("encaps failed");
    }
    benchmark::DoNotOptimize(ss.data());
  }
}

void BM_KemDecaps(benchmark::State& state, const char* name, const quvar::bench::PqPath& on) {
  quvar::bench::PathScope path(state, on);
  if (state.error_occurred()) return;
  KemHandle h(name);
  if (h.kem == nullptr) return state.SkipWithError("unknown algorithm");
  std::vector<std::uint8_t> pk(h.kem->length_public_key), sk(h.kem->length_secret_key),
      ct(h.kem->length_ciphertext), ss(h.kem->length_shared_secret);
  h.kem->keypair(pk.data(), sk.data());
  // One ciphertext made before the loop; each decaps recovers its secret into the same ss buffer.
  h.kem->encaps(ct.data(), ss.data(), pk.data());
  for (auto _ : state) {
    h.kem->decaps(ss.data(), ct.data(), sk.data());
    benchmark::DoNotOptimize(ss.data());
  }
}

// The permutation dominates matrix expansion and hashing in every algorithm here.
void BM_KeccakF1600(benchmark::State& state, const char*, const quvar::bench::PqPath& on) {
  // Needs no algorithm object; the name parameter is ignored and only the path matters.
  quvar::bench::PathScope path(state, on);
  if (state.error_occurred()) return;
  // The state starts all zero and is permuted in place, so each call gets the previous call's
  // output.
  std::uint64_t s[25] = {};
  for (auto _ : state) {
    quvar::pq::keccak_f1600(s);
    benchmark::DoNotOptimize(s);
  }
}


// Each operation on every path, side by side.
const bool kRegistered = [] {
  using quvar::bench::register_on_every_path;
  // Reported in nanoseconds instead of the default microseconds.
  register_on_every_path("BM_KeccakF1600", "permutation", BM_KeccakF1600, benchmark::kNanosecond);
  // One permutation plus two KEMs with three operations each, on three paths, gives 21 benchmarks.
  for (const char* kem : {"Kyber768", "Kyber1024"}) {
    register_on_every_path("BM_KemKeypair", kem, BM_KemKeypair);
    register_on_every_path("BM_KemEncaps", kem, BM_KemEncaps);
    register_on_every_path("BM_KemDecaps", kem, BM_KemDecaps);
  }
  return true;
}();

}  // namespace
