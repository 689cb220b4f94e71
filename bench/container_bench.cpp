// Sealing, parsing and opening containers (with and without the MTE envelope), the key-less
// report, and ASCII armor, at message sizes from 1 KiB to 16 MiB.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "quvar/format/armor.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/container_report.hpp"
#include "quvar/provider/provider.hpp"

namespace {

using namespace quvar;
using namespace quvar::format;
using crypto::SuiteId;

// The seal side puts kSeed and kFingerprint into every request, and the open side builds its
// TauKey from the same two values, so BM_ParseAndOpen can open what request() sealed.
const std::array<std::uint8_t, 32> kSeed{1, 2, 3};
const Fingerprint kFingerprint(std::array<std::uint8_t, 32>{9, 8, 7});

// The provider is owned next to the keypair because request() and the open request hold only a raw
// pointer to it, which stays valid as long as the Recipient lives.
struct Recipient {
  std::unique_ptr<provider::CryptoProvider> provider;
  provider::KemKeypair keys;
};

// Selects a provider and makes one keypair for the suite, outside any timed loop; both results are
// unwrapped with value().
Recipient recipient(SuiteId suite) {
  auto p = provider::select_provider();
  auto keys = (*p)->kem_keypair(suite);
  return {std::move(p).value(), std::move(keys).value()};
}

SealRequest request(const Recipient& r, SuiteId suite, ByteView plaintext) {
  SealRequest req;
  req.recipient_kem_public_key = r.keys.public_key;
  req.recipient_fingerprint = kFingerprint;
  req.plaintext = plaintext;
  req.provider = r.provider.get();
  req.decoding_seed = View32(kSeed);
  req.binding_fingerprint = kFingerprint;
  // section_count is fixed at 8 for every size, so only the plaintext length changes between runs.
  req.section_count = 8;
  req.suite_id = suite;
  return req;
}

void BM_Seal(benchmark::State& state, SuiteId suite) {
  const Recipient r = recipient(suite);
  // range(0) bytes of 0x42; RangeMultiplier(16) over 1<<10..1<<24 gives 1 KiB, 16 KiB, 256 KiB, 4
  // MiB and the 16 MiB end point.
  const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x42);
  for (auto _ : state) {
    // The request is rebuilt each iteration, so its field copies are part of the timed cost.
    auto sealed = seal_container(request(r, suite, plaintext));
    if (!sealed.ok()) return state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(sealed->data());
  }
  // Only plaintext bytes are counted, so the reported throughput leaves container overhead out.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_Seal, PQ5, SuiteId::PQ5)->RangeMultiplier(16)->Range(1 << 10, 1 << 24);
BENCHMARK_CAPTURE(BM_Seal, MTE_PQ5, SuiteId::MtePq5)->RangeMultiplier(16)->Range(1 << 10, 1 << 24);

void BM_ParseAndOpen(benchmark::State& state, SuiteId suite) {
  const Recipient r = recipient(suite);
  const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x42);
  // Sealed once before the loop; each iteration parses and opens these same bytes.
  const Bytes sealed = seal_container(request(r, suite, plaintext)).value();
  OpenRequest open;
  open.kem_secret_key = r.keys.secret_key;
  open.provider = r.provider.get();
  open.suite_id = suite;
  open.tau = TauKey{View32(kSeed), View32(kFingerprint)};
  for (auto _ : state) {
    auto parsed = parse_container(sealed);
    if (!parsed.ok()) return state.SkipWithError("parse failed");
    auto opened = open_container(*parsed, open);
    if (!opened.ok()) return state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened->plaintext.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_ParseAndOpen, PQ5, SuiteId::PQ5)->RangeMultiplier(16)->Range(1 << 10, 1 << 24);
BENCHMARK_CAPTURE(BM_ParseAndOpen, MTE_PQ5, SuiteId::MtePq5)
    ->RangeMultiplier(16)
    ->Range(1 << 10, 1 << 24);

void BM_Inspect(benchmark::State& state) {
  const Recipient r = recipient(SuiteId::MtePq5);
  // A fixed 1 MiB plaintext and no range argument or byte count, so this reports a time per
  // inspection only.
  const Bytes plaintext(1 << 20, 0x42);
  const Bytes sealed = seal_container(request(r, SuiteId::MtePq5, plaintext)).value();
  for (auto _ : state) {
    auto report = inspect_container(sealed);
    benchmark::DoNotOptimize(report.ok());
  }
}
BENCHMARK(BM_Inspect);

void BM_Armor(benchmark::State& state) {
  const Bytes data(static_cast<std::size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    // Encoding and decoding both run in each iteration, while the byte count takes the input once.
    const std::string text = armor_encode(data, ArmorKind::Message);
    auto back = armor_decode(text);
    if (!back.ok()) return state.SkipWithError("armor failed");
    benchmark::DoNotOptimize(back->bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Armor)->RangeMultiplier(16)->Range(1 << 10, 1 << 24);

}  // namespace
