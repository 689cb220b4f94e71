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

// Starts four sponges of the same rate and domain byte on inputs in[0..3], each n bytes long
// (n < rate), and pads them: the states are then ready to squeeze.
void keccak_x4_absorb_once(KeccakX4& k, std::size_t rate, std::uint8_t domain,
                           const std::uint8_t* const in[4], std::size_t n);
// Permutes and writes one block of `rate` bytes to each out[j], nblocks times.
void keccak_x4_squeeze_blocks(KeccakX4& k, std::size_t rate, std::uint8_t* const out[4],
                              std::size_t nblocks);

}  // namespace quvar::pq
