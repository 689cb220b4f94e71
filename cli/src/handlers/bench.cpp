// The bench command: average time and rate of the main operations of one suite.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "handlers/diagnostics.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/crypto/kdf.hpp"
#include "quvar/crypto/wrap.hpp"

namespace quvar::cli {
namespace {

using Clock = std::chrono::steady_clock;

// One operation's label, how many calls it made and the wall time of the whole loop; every figure
// printed is derived from these three fields.
struct BenchResult {
  std::string operation;
  std::uint64_t iterations = 0;
  std::chrono::nanoseconds elapsed{0};

  // Truncates to whole milliseconds: 2,999,999 ns gives 2.
  std::uint64_t total_ms() const { return static_cast<std::uint64_t>(elapsed.count()) / 1000000; }
  double avg_us() const {
    // With zero iterations the average would divide by zero, so it is reported as 0.0.
    if (iterations == 0) return 0.0;
    // Elapsed time is cut to whole microseconds before dividing: 1,500,999 ns over 3 calls gives
    // 1500 / 3 = 500.0 us, and the 999 ns are dropped.
    const auto whole_us = static_cast<std::uint64_t>(elapsed.count()) / 1000;
    return static_cast<double>(whole_us) / static_cast<double>(iterations);
  }
  // Derived from avg_us, so it carries the same microsecond truncation.
  double avg_ms() const { return avg_us() / 1000.0; }
  double ops_per_sec() const {
    const auto ns = static_cast<std::uint64_t>(elapsed.count());
    if (ns == 0) return 0.0;
    // Whole seconds and the remainder are converted separately: 2,500,000,000 ns becomes 2 + 0.5 =
    // 2.5 s, and 10 calls over that time give 4.0 ops/sec.
    const double secs =
        static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
    return static_cast<double>(iterations) / secs;
  }
};

// Calls `op` n times between one pair of clock readings; results are dropped (and wiped) at
// once and failures count as calls.
template <class Op>
BenchResult timed(std::string operation, std::uint32_t n, Op op) {
  const auto start = Clock::now();
  for (std::uint32_t i = 0; i < n; ++i) (void)op();
  const auto elapsed = Clock::now() - start;
  // The recorded count is n as requested, so with n of zero every rate falls back to 0.0 through
  // the guards above.
  return {std::move(operation), n, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)};
}

AppError setup_failed(const crypto::CryptoError& e) {
  return AppError(e.message());
}

}  // namespace

// Each stage is timed over n fresh calls and then called once more outside the timer, so that its
// output (key pair, ciphertext, signature) can feed the next stage. If one of those untimed calls
// fails, the command ends with an error and none of the earlier timings are printed.
CommandResult run_bench(const BenchArgs& args, const provider::CryptoProvider& p, bool json,
                        bool quiet) {
  const crypto::SuiteId suite = suite_arg_to_suite_id(args.suite);
  const std::uint32_t n = args.iterations;
  // Quiet drops only the heading; the results table or JSON is still printed.
  if (!quiet) {
    print_heading(fmt::format("QuvAr Benchmark \xE2\x80\x94 {} ({} iterations)",
                              crypto::suite_display_name(suite), n));
    QUVAR_CHECK(print_line(""));
  }

  std::vector<BenchResult> results;
  results.push_back(timed("KEM keygen", n, [&] { return p.kem_keypair(suite); }));
  auto kem = p.kem_keypair(suite);
  if (!kem) return Err{setup_failed(kem.error())};
  results.push_back(
      timed("KEM encapsulate", n, [&] { return p.kem_encapsulate(suite, kem->public_key); }));
  auto enc = p.kem_encapsulate(suite, kem->public_key);
  if (!enc) return Err{setup_failed(enc.error())};
  // Every decapsulation reads the same ciphertext, made once by the setup call above.
  results.push_back(timed("KEM decapsulate", n, [&] {
    return p.kem_decapsulate(suite, kem->secret_key, enc->ciphertext);
  }));

  results.push_back(timed("Sig keygen", n, [&] { return p.sig_keypair(suite); }));
  auto sig_keys = p.sig_keypair(suite);
  if (!sig_keys) return Err{setup_failed(sig_keys.error())};
  const Bytes message(1024, 0x61);
  results.push_back(
      timed("Sign (1 KiB)", n, [&] { return p.sig_sign(suite, sig_keys->secret_key, message); }));
  auto signature = p.sig_sign(suite, sig_keys->secret_key, message);
  if (!signature) return Err{setup_failed(signature.error())};
  results.push_back(timed("Verify (1 KiB)", n, [&] {
    return p.sig_verify(suite, sig_keys->public_key, message, *signature);
  }));

  // Key and nonce are fixed, so every encryption yields the same ciphertext and the decrypt loop
  // can reuse the single one made after it.
  crypto::AeadKey key;
  key.fill(0x6b);
  crypto::AeadNonce nonce;
  nonce.fill(0x6e);
  const Bytes plaintext(1024 * 1024, 0x70);
  results.push_back(timed("AES-256-GCM enc (1 MiB)", n,
                          [&] { return crypto::aead_encrypt(key, nonce, plaintext, {}); }));
  auto ciphertext = crypto::aead_encrypt(key, nonce, plaintext, {});
  if (!ciphertext) return Err{setup_failed(ciphertext.error())};
  results.push_back(timed("AES-256-GCM dec (1 MiB)", n,
                          [&] { return crypto::aead_decrypt(key, nonce, *ciphertext, {}); }));

  // One wrap with the default Argon2id costs, whatever the iteration count.
  auto kdf = crypto::KdfParams::generate(65536, 3, 4);
  if (!kdf) return Err{setup_failed(kdf.error())};
  // Timed with a count of 1, so avg_us is the time of that one wrap and n has no effect on this
  // row.
  results.push_back(timed("Argon2id (default params)", 1, [&] {
    return crypto::wrap_secret(as_bytes("speed-word"), as_bytes("speed-val"), *kdf);
  }));

  if (json) {
    std::vector<Json> rows;
    for (const auto& r : results) {
      // Keys are listed alphabetically; total_ms is an integer while the two rates are floating
      // point.
      rows.push_back(Json{{"avg_us", r.avg_us()},
                          {"iterations", r.iterations},
                          {"operation", r.operation},
                          {"ops_per_sec", r.ops_per_sec()},
                          {"total_ms", r.total_ms()}});
    }
    QUVAR_CHECK(print_json_array(rows));
    return 0;
  }
  std::vector<TableRow> rows;
  for (const auto& r : results) {
    rows.emplace_back(
        r.operation, fmt::format("{:8.2f} ms avg   {:10.1f} ops/sec", r.avg_ms(), r.ops_per_sec()));
  }
  print_table(rows);
  return 0;
}

CommandResult run_bench_command(const BenchArgs& args, const RunContext& ctx) {
  // The context's provider must be set; JSON output is chosen by either the command's own flag or
  // the global one.
  return run_bench(args, *ctx.provider, args.json || ctx.json, ctx.quiet);
}

}  // namespace quvar::cli
