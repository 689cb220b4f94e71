// Sealing refusals of the encrypt commands that the program cannot reach cheaply: a plaintext
// too large for the container's 32-bit payload length. The plaintext is a reserved but
// untouched mapping, so nothing of its size is ever resident.
#include "handlers/encrypt_core.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <string>

#include "encrypt_fixture.hpp"
#include "quvar/format/mte_envelope.hpp"
#include "support/temp_dir.hpp"
#include "support/test_provider.hpp"

namespace quvar::testing {
namespace {

using namespace encrypt;

// Counts encapsulations; everything else goes to the real provider.
class CountingProvider final : public TestProvider {
 public:
  mutable int encapsulations = 0;
  CountingProvider() : TestProvider(test_provider()) {
    available = [] { return true; };
    kem_encapsulate_with = [this](SuiteId s, ByteView pk) {
      ++encapsulations;
      return inner().kem_encapsulate(s, pk);
    };
  }
};

// `size` readable bytes that cost nothing until touched.
class ReservedView {
 public:
  explicit ReservedView(std::size_t size) : size_(size) {
    p_ = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p_ == MAP_FAILED) throw std::runtime_error("mmap");
  }
  ~ReservedView() { ::munmap(p_, size_); }
  ByteView view() const { return {static_cast<const std::uint8_t*>(p_), size_}; }

 private:
  void* p_;
  std::size_t size_;
};

TEST(EncryptCore, APlaintextBeyondThePayloadLengthIsRefusedBeforeEncapsulation) {
  TempDir dir;
  const Bundle alice = keygen(dir.path(), "alice", "pq5", "words");
  const Bundle mia = keygen(dir.path(), "mia", "mte-pq5", "tau words");
  const Tau& tau = *mia.tau;
  ScopedEnv pass("ENCRYPT_CORE_TAU_PASS", "tau words");

  // The payload is the ciphertext with its 16-byte tag, inside the envelope for MTE-PQ5.
  const std::uint64_t max_payload = 0xFFFFFFFFu;
  struct Case {
    std::string name;
    const Bundle* recipient;
    std::uint64_t max_plaintext;
  };
  const Case cases[] = {
      {"PQ5", &alice, max_payload - 16},
      {"MTE-PQ5", &mia, max_payload - 16 - format::mte_envelope_overhead(tau.sections)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReservedView plaintext(c.max_plaintext + 1);
    auto counting = std::make_unique<CountingProvider>();
    const CountingProvider& seen = *counting;
    cli::RunContext ctx;
    ctx.provider = std::move(counting);
    ctx.quiet = true;
    cli::SealOptions options;
    options.recipient = c.recipient->pub_path;
    options.tau = tau.path;
    options.tau_passphrase_env = "ENCRYPT_CORE_TAU_PASS";

    auto sealed = cli::seal_plaintext(plaintext.view(), options, ctx);
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error().message,
              "encryption failed: file too large: " + std::to_string(c.max_plaintext + 1) +
                  " bytes (max " + std::to_string(c.max_plaintext) + " bytes)");
    EXPECT_EQ(seen.encapsulations, 0);
  }
}

}  // namespace
}  // namespace quvar::testing
