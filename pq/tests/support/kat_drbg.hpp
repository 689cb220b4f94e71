#pragma once
// The deterministic AES-256 CTR generator of the known-answer programs (no derivation function,
// no reseeding) and a guard that makes it the post-quantum random source.
#include <array>
#include <cstddef>
#include <cstdint>

#include "quvar/pq/oqs.hpp"

namespace quvar::pq::kat {

class CtrDrbg {
 public:
  struct State {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> v{};
    std::uint64_t counter = 0;
  };

  CtrDrbg() = default;
  // entropy: 48 bytes; personalization: 48 bytes or nullptr.
  explicit CtrDrbg(const std::uint8_t* entropy, const std::uint8_t* personalization = nullptr) {
    init(entropy, personalization);
  }
  ~CtrDrbg();

  void init(const std::uint8_t* entropy, const std::uint8_t* personalization = nullptr);
  // Fills out[0..n) and re-keys (also for n == 0). False only if the AES call fails.
  bool randombytes(std::uint8_t* out, std::size_t n);

  State save() const { return state_; }
  void restore(const State& s) { state_ = s; }
  std::uint64_t counter() const { return state_.counter; }

  // Adapter for set_random_source; context is a CtrDrbg*.
  static bool source(void* context, std::uint8_t* out, std::size_t n);

 private:
  bool update(const std::uint8_t* data);  // data: 48 bytes or nullptr
  State state_;
};

// Installs a random source for the guard's lifetime; the OS source is back afterwards.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(CtrDrbg& drbg) { set_random_source(&CtrDrbg::source, &drbg); }
  ScopedRandomSource(RandomSource source, void* context) { set_random_source(source, context); }
  ~ScopedRandomSource() { reset_random_source(); }
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;
};

// A source that always fails (for the error status of the algorithms); it scribbles on the
// buffer first so a missing wipe shows.
bool failing_source(void* context, std::uint8_t* out, std::size_t n);

// The 48 entropy bytes 0x00..0x2F the known-answer programs start from.
std::array<std::uint8_t, 48> kat_entropy();

}  // namespace quvar::pq::kat
