// parse_container on arbitrary bytes: never crashes or reads out of bounds, and what it accepts
// accounts for every input byte. Accepted MTE-PQ5 payloads also go through open_mte_envelope
// with the seed and fingerprint of the seed corpus, so envelope lengths get exercised.
#include <cstdlib>

#include "quvar/format/container.hpp"
#include "quvar/format/mte_envelope.hpp"

using namespace quvar;
using namespace quvar::format;

namespace {

std::array<std::uint8_t, 32> seq32(std::uint8_t first) {
  std::array<std::uint8_t, 32> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(first + i);
  return a;
}

const auto kSeed = seq32(0x00);
const auto kFingerprint = seq32(0x40);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = parse_container(ByteView(data, size));
  if (!parsed.ok()) return 0;
  const ParsedContainer& p = *parsed;
  std::uint64_t tail = 0;
  if (p.certificate) tail += p.certificate->size();
  if (p.signature) tail += p.signature->size();
  if (p.certificate && p.signature) tail += 4;
  const std::uint64_t total = kContainerMinLen + p.kem_ciphertext.size() + p.payload.size() + tail;
  if (total != size || p.kem_ciphertext.size() != p.kem_ct_len ||
      p.payload.size() != p.payload_length) {
    std::abort();
  }
  if (p.suite_id == 0x0200) {
    auto ct = open_mte_envelope(p.payload, kSeed, kFingerprint);
    if (ct.ok() && ct->size() + mte_envelope_overhead(p.payload[7]) != p.payload.size()) {
      std::abort();
    }
  }
  return 0;
}
