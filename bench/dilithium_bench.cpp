// Dilithium signature operations per call, through the algorithm objects the provider uses.
// Signing time varies widely from call to call (rejection sampling), so it is averaged over
// many calls with fresh randomness each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pq_paths.hpp"
#include "quvar/pq/oqs.hpp"

namespace {

using quvar::pq::Sig;

// Frees the algorithm object on scope exit; copying is deleted so sig_free runs once for each
// sig_new.
struct SigHandle {
  explicit SigHandle(const char* name) : sig(quvar::pq::sig_new(name)) {}
  ~SigHandle() { quvar::pq::sig_free(sig); }
  SigHandle(const SigHandle&) = delete;
  SigHandle& operator=(const SigHandle&) = delete;
  Sig* sig;
};

struct Fixture {
  // Every buffer is sized from the algorithm's own lengths; msg is a fixed 1024-byte message of
  // 0x5A.
  explicit Fixture(const Sig& s)
      : pk(s.length_public_key),
        sk(s.length_secret_key),
        sig(s.length_signature),
        msg(1024, 0x5A) {}
  std::vector<std::uint8_t> pk, sk, sig, msg;
  // sign() writes the actual signature length here, and verify() is given that length.
  std::size_t sig_len = 0;
};

void BM_SigKeypair(benchmark::State& state, const char* name, const quvar::bench::PqPath& on) {
  // PathScope comes first and is checked at once: it may already have marked the state as errored
  // when the vector path is missing, and then the function returns before anything is timed.
  quvar::bench::PathScope path(state, on);
  if (state.error_occurred()) return;
  SigHandle h(name);
  if (h.sig == nullptr) return state.SkipWithError("unknown algorithm");
  Fixture f(*h.sig);
  for (auto _ : state) {
    if (h.sig->keypair(f.pk.data(), f.sk.data()) != 0) return state.SkipWithError("keypair failed");
    benchmark::DoNotOptimize(f.pk.data());
  }
}

void BM_SigSign(benchmark::State& state, const char* name, const quvar::bench::PqPath& on) {
  quvar::bench::PathScope path(state, on);
  if (state.error_occurred()) return;
  SigHandle h(name);
  if (h.sig == nullptr) return state.SkipWithError("unknown algorithm");
  Fixture f(*h.sig);
  // One keypair made outside the loop; every iteration signs with the same secret key.
  h.sig->keypair(f.pk.data(), f.sk.data());
  for (auto _ : state) {
    if (h.sig->sign(f.sig.data(), &f.sig_len, f.msg.data(), f.msg.size(), f.sk.data()) != 0) {
      return state.SkipWithError("sign failed");
    }
    benchmark::DoNotOptimize(f.sig.data());
  }
}

void BM_SigVerify(benchmark::State& state, const char* name, const quvar::bench::PqPath& on) {
  quvar::bench::PathScope path(state, on);
  if (state.error_occurred()) return;
  SigHandle h(name);
  if (h.sig == nullptr) return state.SkipWithError("unknown algorithm");
  Fixture f(*h.sig);
  h.sig->keypair(f.pk.data(), f.sk.data());
  // Signs once before the loop so each iteration verifies the same signature; a nonzero result
  // stops the benchmark.
  h.sig->sign(f.sig.data(), &f.sig_len, f.msg.data(), f.msg.size(), f.sk.data());
  for (auto _ : state) {
    if (h.sig->verify(f.msg.data(), f.msg.size(), f.sig.data(), f.sig_len, f.pk.data()) != 0) {
      return state.SkipWithError("verify failed");
    }
  }
}


// Each operation on every path, side by side.
const bool kRegistered = [] {
  using quvar::bench::register_on_every_path;
  // Two algorithms, three operations and three paths give 18 registered benchmarks.
  for (const char* sig : {"Dilithium3", "Dilithium5"}) {
    register_on_every_path("BM_SigKeypair", sig, BM_SigKeypair);
    // The 1.0 sets a minimum run time for signing only; keypair and verify keep the library's
    // default.
    register_on_every_path("BM_SigSign", sig, BM_SigSign, benchmark::kMicrosecond, 1.0);
    register_on_every_path("BM_SigVerify", sig, BM_SigVerify);
  }
  return true;
}();

}  // namespace
