// Passphrase derivation with the key-generation defaults, and AES-256-GCM throughput.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "quvar/crypto/kdf.hpp"
#include "quvar/crypto/wrap.hpp"

namespace {

using namespace quvar;
using namespace quvar::crypto;

// 64 MiB, 3 passes, 4 lanes on one thread: what every wrap and unwrap of a key costs.
void BM_Argon2idDefaults(benchmark::State& state) {
  // Only the salt is set; every other KdfParams field keeps its default, which is what this case
  // measures, and the fixed salt gives every iteration the same input.
  KdfParams params;
  params.salt = "AAECAwQFBgcICQoLDA0ODw==";
  const Bytes passphrase = to_bytes("correct horse battery staple");
  for (auto _ : state) {
    auto key = derive_wrapping_key(passphrase, params);
    if (!key.ok()) return state.SkipWithError("derivation failed");
    benchmark::DoNotOptimize(key->data());
  }
}
// Reported in milliseconds, since each call is a full memory-hard derivation.
BENCHMARK(BM_Argon2idDefaults)->Unit(benchmark::kMillisecond);

AeadKey bench_key() {
  AeadKey k{};
  // Key bytes are 0, 1, 2, … up to size()-1; only speed is measured, so any fixed key serves.
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

void BM_AeadEncrypt(benchmark::State& state) {
  const AeadKey key = bench_key();
  const AeadNonce nonce{};
  const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x42);
  // 145 bytes of 0x01 as associated data; decryption uses the same value so the tag checks.
  const Bytes aad(145, 0x01);
  for (auto _ : state) {
    auto sealed = aead_encrypt(key, nonce, plaintext, aad);
    if (!sealed.ok()) return state.SkipWithError("encryption failed");
    benchmark::DoNotOptimize(sealed->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// 1 MiB and 64 MiB: 64 << 20 = 67,108,864 bytes.
BENCHMARK(BM_AeadEncrypt)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_AeadDecrypt(benchmark::State& state) {
  const AeadKey key = bench_key();
  const AeadNonce nonce{};
  const Bytes aad(145, 0x01);
  auto sealed =
      aead_encrypt(key, nonce, Bytes(static_cast<std::size_t>(state.range(0)), 0x42), aad);
  // Encryption runs once, before timing starts; a failure skips the benchmark before the loop.
  if (!sealed.ok()) return state.SkipWithError("encryption failed");
  for (auto _ : state) {
    // The ciphertext was made with this key, nonce and aad; changing any one of them makes every
    // call fail and stops the run.
    auto opened = aead_decrypt(key, nonce, *sealed, aad);
    if (!opened.ok()) return state.SkipWithError("decryption failed");
    benchmark::DoNotOptimize(opened->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AeadDecrypt)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
