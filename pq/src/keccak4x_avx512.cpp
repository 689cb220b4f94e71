// Four-way Keccak-f[1600] with the AVX-512VL forms of the same 256-bit operations: a native
// 64-bit rotation (VPROLQ) and three-input logic (VPTERNLOGQ) for chi and the column parities,
// which halves the instructions of the AVX2 form. Entered from keccak_f1600_x4 only when the
// processor has AVX-512F and AVX-512VL.
#include <immintrin.h>

#include "keccak4x.hpp"
#include "keccak4x_round.hpp"

namespace quvar::pq {
namespace {

struct Avx512Ops {
  template <int N>
  static __m256i rotl(__m256i x) {
    return _mm256_rol_epi64(x, N);
  }
  static __m256i x(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
  static __m256i parity(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e) {
    return _mm256_ternarylogic_epi64(_mm256_ternarylogic_epi64(a, b, c, 0x96), d, e, 0x96);
  }
  // b ^ (~c & d)
  static __m256i chi(__m256i b, __m256i c, __m256i d) {
    return _mm256_ternarylogic_epi64(b, c, d, 0xD2);
  }
};

}  // namespace

void keccak_f1600_x4_avx512vl(std::uint64_t s[100]) {
  keccak_f1600_x4_rounds<Avx512Ops>(s);
}

}  // namespace quvar::pq
