// Dilithium signature operations per call, through the algorithm objects the provider uses.
// Signing time varies widely from call to call (rejection sampling), so it is averaged over
// many calls with fresh randomness each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "quvar/pq/cpu.hpp"
#include "quvar/pq/oqs.hpp"

namespace {

using quvar::pq::Sig;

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

struct SigHandle {
  explicit SigHandle(const char* name) : sig(quvar::pq::sig_new(name)) {}
  ~SigHandle() { quvar::pq::sig_free(sig); }
  SigHandle(const SigHandle&) = delete;
  SigHandle& operator=(const SigHandle&) = delete;
  Sig* sig;
};

struct Fixture {
  explicit Fixture(const Sig& s)
      : pk(s.length_public_key),
        sk(s.length_secret_key),
        sig(s.length_signature),
        msg(1024, 0x5A) {}
  std::vector<std::uint8_t> pk, sk, sig, msg;
  std::size_t sig_len = 0;
};

void BM_SigKeypair(benchmark::State& state, const char* name, bool portable) {
  PathScope path(state, portable);
  if (state.error_occurred()) return;
  SigHandle h(name);
  if (h.sig == nullptr) return state.SkipWithError("unknown algorithm");
  Fixture f(*h.sig);
  for (auto _ : state) {
    if (h.sig->keypair(f.pk.data(), f.sk.data()) != 0) return state.SkipWithError("keypair failed");
    benchmark::DoNotOptimize(f.pk.data());
  }
}

void BM_SigSign(benchmark::State& state, const char* name, bool portable) {
  PathScope path(state, portable);
  if (state.error_occurred()) return;
  SigHandle h(name);
  if (h.sig == nullptr) return state.SkipWithError("unknown algorithm");
  Fixture f(*h.sig);
  h.sig->keypair(f.pk.data(), f.sk.data());
  for (auto _ : state) {
    if (h.sig->sign(f.sig.data(), &f.sig_len, f.msg.data(), f.msg.size(), f.sk.data()) != 0) {
      return state.SkipWithError("sign failed");
    }
    benchmark::DoNotOptimize(f.sig.data());
  }
}

void BM_SigVerify(benchmark::State& state, const char* name, bool portable) {
  PathScope path(state, portable);
  if (state.error_occurred()) return;
  SigHandle h(name);
  if (h.sig == nullptr) return state.SkipWithError("unknown algorithm");
  Fixture f(*h.sig);
  h.sig->keypair(f.pk.data(), f.sk.data());
  h.sig->sign(f.sig.data(), &f.sig_len, f.msg.data(), f.msg.size(), f.sk.data());
  for (auto _ : state) {
    if (h.sig->verify(f.msg.data(), f.msg.size(), f.sig.data(), f.sig_len, f.pk.data()) != 0) {
      return state.SkipWithError("verify failed");
    }
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_SigKeypair, Dilithium3_vector, "Dilithium3", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SigKeypair, Dilithium3_portable, "Dilithium3", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SigSign, Dilithium3_vector, "Dilithium3", false)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_SigSign, Dilithium3_portable, "Dilithium3", true)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_SigVerify, Dilithium3_vector, "Dilithium3", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SigVerify, Dilithium3_portable, "Dilithium3", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SigKeypair, Dilithium5_vector, "Dilithium5", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SigKeypair, Dilithium5_portable, "Dilithium5", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SigSign, Dilithium5_vector, "Dilithium5", false)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_SigSign, Dilithium5_portable, "Dilithium5", true)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK_CAPTURE(BM_SigVerify, Dilithium5_vector, "Dilithium5", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SigVerify, Dilithium5_portable, "Dilithium5", true)
    ->Unit(benchmark::kMicrosecond);
