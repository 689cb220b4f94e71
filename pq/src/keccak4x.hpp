#pragma once
// Four Keccak-f[1600] sponges run side by side in AVX2 registers, for the places that draw four
// independent SHAKE streams. Call only when use_avx2() holds.
#include <cstddef>
#include <cstdint>

namespace quvar::pq {

// Lane i of sponge j at s[4 * i + j].
struct KeccakX4 {
  alignas(32) std::uint64_t s[100];
};

// One permutation, built with BMI1/BMI2 (vector path only).
void keccak_f1600_bmi(std::uint64_t s[25]);

// Four permutations at once: the AVX-512VL form where the processor has it, else AVX2.
void keccak_f1600_x4(std::uint64_t s[100]);
// Each form on its own (tests; the AVX-512VL one only when use_avx512vl() holds).
void keccak_f1600_x4_avx2(std::uint64_t s[100]);
void keccak_f1600_x4_avx512vl(std::uint64_t s[100]);

// Starts four sponges of the same rate and domain byte on inputs seed || suffix[j], and pads
// them (the states are then ready to squeeze): a shared seed of seedlen bytes (a multiple of 8)
// and a per-sponge suffix of suffixlen < 8 bytes (little-endian in suffix[j], which must be
// below 2^(8 suffixlen)).
void keccak_x4_absorb_seed(KeccakX4& k, std::size_t rate, std::uint8_t domain,
                           const std::uint8_t* seed, std::size_t seedlen,
                           const std::uint64_t suffix[4], std::size_t suffixlen);
// Permutes and writes one block of `rate` bytes to each out[j], nblocks times.
void keccak_x4_squeeze_blocks(KeccakX4& k, std::size_t rate, std::uint8_t* const out[4],
                              std::size_t nblocks);

// A hash of one public input that rides in a spare lane of four-way permutations drawn for
// other streams, one input block per permutation, and finishes alone what they did not
// carry. Output of at most one block (SHA3-256 and the like).
class LaneHash {
 public:
  LaneHash(std::size_t rate, std::uint8_t domain, const std::uint8_t* in, std::size_t len);
  // Permutations still to run; the last follows the padded final block.
  std::size_t pending() const { return blocks_ - done_; }
  // Puts the hash state into lane j of k; enter() it before its first block there and
  // leave() it once its last permutation there has run.
  void enter(KeccakX4& k, int j) const;
  void leave(const KeccakX4& k, int j);
  // XORs the next block into lane j: call before each permutation of k while pending().
  void absorb_next(KeccakX4& k, int j);
  // Runs the pending permutations on their own and writes the first n bytes of output.
  void finish(std::uint8_t* out, std::size_t n);

 private:
  void next_block(std::uint64_t block[25]);
  std::uint64_t s_[25] = {};
  const std::uint8_t* in_;
  std::size_t len_, rate_, blocks_, done_ = 0;
  std::uint8_t domain_;
};

}  // namespace quvar::pq
