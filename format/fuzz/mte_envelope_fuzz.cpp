// The MTE envelope on its own: opening arbitrary bytes under the seed and fingerprint of the
// seeds must not crash, and whatever opens must seal back (same seed, fingerprint, section count
// and policy) to an envelope that opens to the same ciphertext.
#include <cstdlib>

#include "fuzz_fixtures.hpp"
#include "quvar/format/mte_envelope.hpp"

using namespace quvar;
using namespace quvar::format;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView envelope(data, size);
  auto opened = open_mte_envelope(envelope, fuzzing::kDecodingSeed, fuzzing::kKeyFingerprint);
  if (!opened.ok()) return 0;
  if (size < kMteFrontLen) std::abort();
  const std::uint8_t sections = data[7];
  if (opened->size() + mte_envelope_overhead(sections) != size) std::abort();
  auto sealed = seal_mte_envelope(*opened, fuzzing::kDecodingSeed, fuzzing::kKeyFingerprint,
                                  sections, data[8]);
  if (!sealed.ok()) std::abort();
  auto again = open_mte_envelope(*sealed, fuzzing::kDecodingSeed, fuzzing::kKeyFingerprint);
  if (!again.ok() || *again != *opened) std::abort();
  return 0;
}
