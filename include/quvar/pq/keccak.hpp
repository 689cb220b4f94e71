#pragma once
// Keccak-f[1600] sponges: SHA3-256, SHA3-512, SHAKE-128, SHAKE-256.
// Absorb, finalize once, then squeeze any number of times.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quvar::pq {

void keccak_f1600(std::uint64_t state[25]);

class Keccak {
 public:
  // rate in bytes (168 SHAKE-128, 136 SHAKE-256 / SHA3-256, 72 SHA3-512); domain byte
  // 0x1F for SHAKE, 0x06 for SHA3.
  Keccak(std::size_t rate, std::uint8_t domain);
  ~Keccak();  // wipes the state
  Keccak(const Keccak&) = default;
  Keccak& operator=(const Keccak&) = default;

  void absorb(const std::uint8_t* in, std::size_t n);
  void absorb(std::span<const std::uint8_t> in) { absorb(in.data(), in.size()); }
  void finalize();
  void squeeze(std::uint8_t* out, std::size_t n);
  // Squeezes whole blocks of `rate` bytes straight from the permutation.
  void squeeze_blocks(std::uint8_t* out, std::size_t nblocks);
  std::size_t rate() const { return rate_; }
  void reset();

 private:
  std::uint64_t s_[25];
  std::size_t rate_;
  std::size_t pos_;  // absorb position, then squeeze position
  std::uint8_t domain_;
  bool squeezing_;
};

class Shake128 : public Keccak {
 public:
  static constexpr std::size_t kRate = 168;
  Shake128() : Keccak(kRate, 0x1F) {}
};
class Shake256 : public Keccak {
 public:
  static constexpr std::size_t kRate = 136;
  Shake256() : Keccak(kRate, 0x1F) {}
};

void sha3_256(std::uint8_t out[32], const std::uint8_t* in, std::size_t n);
void sha3_512(std::uint8_t out[64], const std::uint8_t* in, std::size_t n);
void shake128(std::uint8_t* out, std::size_t outlen, const std::uint8_t* in, std::size_t n);
void shake256(std::uint8_t* out, std::size_t outlen, const std::uint8_t* in, std::size_t n);

}  // namespace quvar::pq
