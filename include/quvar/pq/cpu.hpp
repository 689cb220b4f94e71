#pragma once
// Which implementation of the post-quantum algorithms runs: the AVX2 one when the processor
// has AVX2 (with AVX-512 forms of its four-way Keccak and Dilithium's NTT where the processor
// has AVX-512F and AVX-512VL too), else the portable one. Both produce the same bytes. The
// choice is made once at start-up; setting QUVAR_PQ_PORTABLE=1 in the environment keeps the
// portable path.
namespace quvar::pq {

// The processor supports the vector path and the environment does not forbid it.
bool vector_path_available();
// Tests and benchmarks: true forces the portable path, false returns to the detected choice.
void force_portable_path(bool portable);
// Tests and benchmarks: true keeps the vector path to its AVX2 forms on a processor that has
// AVX-512 too, so those forms are checked there as well; false returns to the detected choice.
void force_avx2_forms(bool avx2_only);

}  // namespace quvar::pq
