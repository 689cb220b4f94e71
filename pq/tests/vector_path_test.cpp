// The AVX2 path against the portable one: the same coefficients and bytes, bit for bit, on
// random and extreme inputs (including ones that wrap around in the portable arithmetic).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cpu_dispatch.hpp"
#include "dilithium_avx2.hpp"
#include "dilithium_poly.hpp"
#include "keccak4x.hpp"
#include "kyber.hpp"
#include "kyber_avx2.hpp"
#include "path_scope.hpp"
#include "quvar/pq/keccak.hpp"

namespace quvar::pq {
namespace {

using testing_paths::kPortable;
using testing_paths::kVector;
using testing_paths::ScopedPath;

// Fixture for every test below. Each test is skipped on a processor that cannot run the vector
// path, so no comparison runs vector code that the processor lacks.
class VectorPath : public ::testing::Test {
 protected:
  // Uses kVector rather than kPortable because only a non-portable path can trigger the skip.
  void SetUp() override { QUVAR_SKIP_UNLESS_PATH_RUNS(kVector); }
};

// Runs f on a copy of the input on each path and returns both results.
template <class T, class F>
std::pair<T, T> on_both_paths(const T& in, F&& f) {
  // Both copies start equal and f mutates its argument in place, so any difference afterwards
  // comes from the path and not from the data.
  T portable = in, vector = in;
  {
    // Each ScopedPath lives only inside its braces, so its destructor clears the forced choice
    // before the other path is forced.
    const ScopedPath p(kPortable);
    f(portable);
  }
  {
    const ScopedPath p(kVector);
    f(vector);
  }
  // The pair is (portable result, vector result); callers compare them with memcmp.
  return {portable, vector};
}

// The dispatched permutation and each of its forms the processor can run.
TEST_F(VectorPath, FourWayPermutationEqualsFourSinglePermutationsInEveryForm) {
  // Lists the dispatched entry point and the AVX2 form separately, so the AVX2 body is still
  // tested when dispatch would pick another form.
  std::vector<std::pair<const char*, void (*)(std::uint64_t*)>> forms = {
      {"dispatched", &keccak_f1600_x4}, {"avx2", &keccak_f1600_x4_avx2}};
  // The AVX-512VL form is added only when use_avx512vl() reports it.
  if (use_avx512vl()) forms.emplace_back("avx512vl", &keccak_f1600_x4_avx512vl);
  for (const auto& [name, permute] : forms) {
    SCOPED_TRACE(name);
    // Each form gets a fresh generator with the same seed, so every form starts from identical
    // states.
    std::mt19937_64 rng(11);
    KeccakX4 x4;
    std::uint64_t single[4][25];
    // In the four-way layout, word i of lane j lives at s[4*i + j]. Each lane gets its own 25
    // random words, mirrored into single[j].
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 25; ++i) x4.s[4 * i + j] = single[j][i] = rng();
    // Comparing after each of three permutations also covers states that have already been
    // permuted.
    for (int round = 0; round < 3; ++round) {
      permute(x4.s);
      for (int j = 0; j < 4; ++j) {
        keccak_f1600(single[j]);
        // For example, j = 2 and i = 1 compare x4.s[6] with single[2][1].
        for (int i = 0; i < 25; ++i) ASSERT_EQ(x4.s[4 * i + j], single[j][i]) << j << " " << i;
      }
    }
  }
}

// A hash carried a few blocks at a time in one lane of unrelated four-way permutations, in
// two separate stints, then finished alone, equals the plain hash.
TEST_F(VectorPath, HashRidingInALaneEqualsThePlainHash) {
  std::mt19937_64 rng(5);
  std::vector<std::uint8_t> data(1600);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // Lengths around the 136-byte rate (135, 136, 137), zero bytes, and several multi-block lengths.
  for (const std::size_t len : {0, 1, 135, 136, 137, 1088, 1184, 1568}) {
    std::uint8_t want[32];
    sha3_256(want, data.data(), len);
    // Counts the blocks including the padded final one: len 135 gives 1, len 136 gives 2, len 0
    // gives 1.
    const std::size_t blocks = len / 136 + 1;
    // first runs up to blocks inclusive, so a first stint of zero blocks and one covering every
    // block are both tried.
    for (std::size_t first = 0; first <= blocks; ++first) {
      SCOPED_TRACE(std::to_string(len) + " bytes, first stint " + std::to_string(first));
      // Rate 136 and domain byte 0x06 match the plain sha3_256 reference above.
      LaneHash h(136, 0x06, data.data(), len);
      // Deriving the lane from first spreads the rides over all four lanes.
      const int lane = static_cast<int>(first % 4);
      // The first stint absorbs first blocks and the second absorbs half of what remains; finish
      // handles the rest. For example, blocks 3 and first 1 give stints of 1 and 1, leaving 1
      // block for finish.
      for (const std::size_t stint : {first, (blocks - first) / 2}) {
        KeccakX4 st;
        // Random words fill the whole state, including the lane before enter, so the result must
        // not depend on what the lane held.
        for (auto& w : st.s) w = rng();
        // The order is enter, then absorb_next followed by a four-way permutation for each block,
        // then leave. Each absorb_next is advanced by the shared permutation.
        h.enter(st, lane);
        for (std::size_t i = 0; i < stint; ++i) {
          h.absorb_next(st, lane);
          keccak_f1600_x4(st.s);
        }
        h.leave(st, lane);
        // A permutation after leave must leave the hash unchanged, which shows that leave detached
        // it from the lane.
        keccak_f1600_x4(st.s);  // the other streams go on without it
      }
      std::uint8_t got[32];
      // finish absorbs and pads whatever blocks the stints did not cover, without any four-way
      // state.
      h.finish(got, sizeof got);
      ASSERT_EQ(0, std::memcmp(got, want, sizeof want));
    }
  }
}

TEST_F(VectorPath, FourWaySpongesOnASharedSeedEqualShakeOfSeedAndSuffix) {
  std::uint8_t seed[64];
  // Fixed seed bytes 97*i + 5, kept to their low 8 bits.
  for (int i = 0; i < 64; ++i) seed[i] = static_cast<std::uint8_t>(97 * i + 5);
  // Tries both SHAKE rates, 32- and 64-byte seeds, and 1- or 2-byte suffixes, giving eight
  // combinations.
  for (const std::size_t rate : {Shake128::kRate, Shake256::kRate})
    for (const std::size_t seedlen : {std::size_t{32}, std::size_t{64}})
      for (const std::size_t suffixlen : {std::size_t{1}, std::size_t{2}}) {
        // Keeps the low suffixlen bytes. With suffixlen 1 the mask is 0xFF and the suffixes become
        // {0x02, 0xFE, 0, 0x81}.
        const std::uint64_t mask = (std::uint64_t{1} << (8 * suffixlen)) - 1;
        // Lane 2 gets a zero suffix while the others differ, so any mixing between lanes would
        // change at least one output.
        const std::uint64_t suffix[4] = {0x0102 & mask, 0xFFFE & mask, 0, 0x8081 & mask};
        KeccakX4 st;
        // 0x1F is the SHAKE domain byte, matching the shake128 and shake256 references.
        keccak_x4_absorb_seed(st, rate, 0x1F, seed, seedlen, suffix, suffixlen);
        std::vector<std::uint8_t> got[4];
        std::uint8_t* out[4];
        for (int j = 0; j < 4; ++j) {
          got[j].resize(2 * rate);
          out[j] = got[j].data();
        }
        // Squeezes two blocks per lane, so output after an internal permutation is compared as
        // well.
        keccak_x4_squeeze_blocks(st, rate, out, 2);
        for (int j = 0; j < 4; ++j) {
          std::vector<std::uint8_t> in(seed, seed + seedlen);
          for (std::size_t b = 0; b < suffixlen; ++b)
            in.push_back(static_cast<std::uint8_t>(suffix[j] >> (8 * b)));
          std::vector<std::uint8_t> want(2 * rate);
          (rate == Shake128::kRate ? shake128 : shake256)(want.data(), want.size(), in.data(),
                                                          in.size());
          ASSERT_EQ(got[j], want) << "rate " << rate << " seed " << seedlen << " suffix "
                                  << suffixlen << " lane " << j;
        }
      }
}

// Kyber ------------------------------------------------------------------------------------

kyber::Poly kyber_poly(std::mt19937& rng, int lo, int hi) {
  // Both bounds are inclusive.
  std::uniform_int_distribution<int> d(lo, hi);
  kyber::Poly p;
  for (auto& c : p.c) c = static_cast<std::int16_t>(d(rng));
  return p;
}

std::vector<kyber::Poly> kyber_inputs() {
  std::mt19937 rng(5);
  // Three inputs: coefficients within ±q, the full int16 range, and small values in [-2, 2].
  std::vector<kyber::Poly> v = {kyber_poly(rng, -kyber::kQ, kyber::kQ),
                                kyber_poly(rng, -32768, 32767), kyber_poly(rng, -2, 2)};
  kyber::Poly edge;
  for (int i = 0; i < kyber::kN; ++i)
    edge.c[i] = static_cast<std::int16_t>(i % 3 == 0 ? -32768 : i % 3 == 1 ? 32767 : kyber::kQ);
  v.push_back(edge);
  return v;
}

TEST_F(VectorPath, KyberTransformsAndProductsMatchThePortablePath) {
  for (const kyber::Poly& in : kyber_inputs()) {
    // The forward and inverse transforms each start from the same input; they are not chained.
    auto [p, v] = on_both_paths(in, [](kyber::Poly& x) { kyber::ntt(x); });
    ASSERT_EQ(0, std::memcmp(p.c, v.c, sizeof p.c)) << "ntt";
    std::tie(p, v) = on_both_paths(in, [](kyber::Poly& x) { kyber::invntt_tomont(x); });
    ASSERT_EQ(0, std::memcmp(p.c, v.c, sizeof p.c)) << "inverse ntt";
    // Reseeded for every input, so other is the same polynomial in each iteration.
    std::mt19937 rng(9);
    const kyber::Poly other = kyber_poly(rng, -kyber::kQ + 1, kyber::kQ - 1);
    std::tie(p, v) = on_both_paths(in, [&](kyber::Poly& x) {
      kyber::Poly r;
      // The product goes to a separate r and is then copied into x, so on_both_paths returns the
      // product.
      kyber::basemul_montgomery(r, x, other);
      x = r;
    });
    ASSERT_EQ(0, std::memcmp(p.c, v.c, sizeof p.c)) << "base multiplication";
  }
}

// Reference packing of d-bit values, little-endian.
std::vector<std::uint8_t> pack(const std::vector<std::uint16_t>& v, int d) {
  // Bit b of value i goes to stream bit i*d + b. For d = 11, i = 1 and b = 5, that is bit 16,
  // which is byte 2, bit 0.
  std::vector<std::uint8_t> out(v.size() * d / 8, 0);
  for (std::size_t i = 0; i < v.size(); ++i)
    for (int b = 0; b < d; ++b)
      if ((v[i] >> b) & 1)
        out[(i * d + b) / 8] |= static_cast<std::uint8_t>(1 << ((i * d + b) % 8));
  return out;
}

std::uint16_t canonical(std::int16_t c) {
  // A negative barrett_reduce result is raised by q, so compress and pack see a non-negative
  // value.
  const int r = kyber::barrett_reduce(c);
  return static_cast<std::uint16_t>(r < 0 ? r + kyber::kQ : r);
}

TEST_F(VectorPath, KyberEncodingsMatchTheirScalarDefinitions) {
  // Every int16 value once, spread over 256 polynomials.
  for (int base = -32768; base < 32768; base += kyber::kN) {
    kyber::Poly p;
    for (int i = 0; i < kyber::kN; ++i) p.c[i] = static_cast<std::int16_t>(base + i);
    for (int d : {4, 5, 10, 11}) {
      std::vector<std::uint16_t> want(kyber::kN);
      // The expected bytes are the scalar compress of each canonical coefficient, packed with the
      // reference pack above.
      for (int i = 0; i < kyber::kN; ++i) want[i] = kyber::compress(canonical(p.c[i]), d);
      // 32*d bytes equal 256 values times d bits, divided by 8.
      std::vector<std::uint8_t> got(32 * d);
      kyber::avx2::poly_compress(got.data(), p, d);
      ASSERT_EQ(got, pack(want, d)) << "compress d " << d << " from " << base;
    }
    std::uint8_t msg[32];
    kyber::avx2::poly_tomsg(msg, p);
    std::vector<std::uint16_t> bits(kyber::kN);
    // The message is compression to one bit per coefficient, packed into 32 bytes.
    for (int i = 0; i < kyber::kN; ++i) bits[i] = kyber::compress(canonical(p.c[i]), 1);
    ASSERT_EQ(std::vector<std::uint8_t>(msg, msg + 32), pack(bits, 1)) << "message from " << base;
  }
  for (int d : {4, 5, 10, 11}) {
    std::vector<std::uint16_t> ys(kyber::kN);
    // Walks every d-bit pattern. For d = 4 and d = 5, a single group of 256 repeats the patterns
    // through %; d = 11 needs 8 groups.
    for (int start = 0; start < (1 << d); start += kyber::kN) {
      for (int i = 0; i < kyber::kN; ++i)
        ys[i] = static_cast<std::uint16_t>((start + i) % (1 << d));
      kyber::Poly p;
      kyber::avx2::poly_decompress(p, pack(ys, d).data(), d);
      for (int i = 0; i < kyber::kN; ++i)
        ASSERT_EQ(p.c[i], kyber::decompress(ys[i], d)) << "d " << d << " y " << ys[i];
    }
  }
  // 12-bit decoding reduces every pattern, including those of malformed keys (q .. 4095).
  for (int start = 0; start < 4096; start += kyber::kN) {
    std::vector<std::uint16_t> v(kyber::kN);
    for (int i = 0; i < kyber::kN; ++i) v[i] = static_cast<std::uint16_t>(start + i);
    kyber::Poly p;
    kyber::avx2::poly_frombytes(p, pack(v, 12).data());
    for (int i = 0; i < kyber::kN; ++i)
      ASSERT_EQ(p.c[i], kyber::barrett_reduce(static_cast<std::int16_t>(v[i]))) << v[i];
    std::uint8_t bytes[384];
    kyber::avx2::poly_tobytes(bytes, p);
    std::vector<std::uint16_t> canon(kyber::kN);
    for (int i = 0; i < kyber::kN; ++i) canon[i] = canonical(p.c[i]);
    // Encoding the decoded polynomial must give the packed canonical values.
    ASSERT_EQ(std::vector<std::uint8_t>(bytes, bytes + 384), pack(canon, 12));
  }
}

TEST_F(VectorPath, KyberSamplersFollowTheirDefinitions) {
  std::mt19937 rng(21);
  // 168 triples plus 2 bytes; the trailing 2 bytes never form a full triple, so no loop here reads
  // them as a candidate.
  std::vector<std::uint8_t> buf(3 * 168 + 2);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  // Candidates around q, so that both sides of the bound show up in every group.
  for (std::size_t i = 0; i + 3 <= buf.size(); i += 9) {
    buf[i] = 0x01;
    buf[i + 1] = 0xDD;  // 0xD01 = q, then 0x??D
  }
  std::vector<int> want;
  for (std::size_t pos = 0; pos + 3 <= buf.size(); pos += 3) {
    // Each 3 bytes give two 12-bit candidates. v0 is the low 12 bits of bytes 0 and 1, and v1 is
    // the high nibble of byte 1 followed by byte 2.
    const int v0 = (buf[pos] | (buf[pos + 1] << 8)) & 0xFFF;
    const int v1 = (buf[pos + 1] >> 4) | (buf[pos + 2] << 4);
    // Accepted values keep their candidate order, with v0 before v1 within each triple.
    if (v0 < kyber::kQ) want.push_back(v0);
    if (v1 < kyber::kQ) want.push_back(v1);
  }
  // Lengths 15, 16 and 17 straddle 16. The 31-byte buffer holds 10 triples plus one byte that is
  // never read.
  for (int len : {1, 15, 16, 17, 100, 256}) {
    for (std::size_t buflen : {buf.size(), std::size_t{168}, std::size_t{31}}) {
      // 16 sentinel slots of -1 after len reveal any write past len.
      std::vector<std::int16_t> got(len + 16, -1);
      const int n = kyber::avx2::rej_uniform(got.data(), len, buf.data(), buflen);
      // Counts only candidates within the first buflen bytes, so the expected count is min(len,
      // avail).
      int avail = 0;
      for (std::size_t pos = 0; pos + 3 <= buflen; pos += 3) {
        avail += ((buf[pos] | (buf[pos + 1] << 8)) & 0xFFF) < kyber::kQ;
        avail += ((buf[pos + 1] >> 4) | (buf[pos + 2] << 4)) < kyber::kQ;
      }
      ASSERT_EQ(n, std::min(len, avail)) << len << " " << buflen;
      // want starts at the same byte as every buffer length, so the accepted outputs must be a
      // prefix of it.
      for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << i;
      for (int i = len; i < len + 16; ++i) ASSERT_EQ(got[i], -1) << "wrote past len " << len;
    }
  }
  // 128 bytes give 4 bits for each of the 256 coefficients.
  std::vector<std::uint8_t> noise(128);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  kyber::Poly p;
  kyber::avx2::cbd2(p, noise.data());
  for (int i = 0; i < kyber::kN; ++i) {
    // Coefficient i uses the low nibble of byte i/2 when i is even and the high nibble when it is
    // odd. a counts bits 0 and 1, b counts bits 2 and 3; nibble 0b1101 gives a = 1, b = 2 and
    // coefficient -1.
    const int bits = (noise[i / 2] >> (4 * (i % 2))) & 0xF;
    const int a = (bits & 1) + ((bits >> 1) & 1), b = ((bits >> 2) & 1) + ((bits >> 3) & 1);
    ASSERT_EQ(p.c[i], a - b) << i;
  }
}

// Dilithium --------------------------------------------------------------------------------

dil::Poly dil_poly(std::mt19937& rng, std::int32_t lo, std::int32_t hi) {
  std::uniform_int_distribution<std::int32_t> d(lo, hi);
  dil::Poly p;
  for (auto& c : p.c) c = d(rng);
  return p;
}

TEST_F(VectorPath, DilithiumArithmeticMatchesThePortablePath) {
  std::mt19937 rng(13);
  // The ranges are within ±q, ±2^19, ±4 and ±2^30; the last lies well outside q.
  std::vector<dil::Poly> inputs = {dil_poly(rng, -dil::kQ + 1, dil::kQ - 1),
                                   dil_poly(rng, -(1 << 19), 1 << 19), dil_poly(rng, -4, 4),
                                   dil_poly(rng, -(1 << 30), 1 << 30)};
  dil::Poly edge;
  // Alternates -(q-1) and q-1 across the coefficients.
  for (int i = 0; i < dil::kN; ++i) edge.c[i] = i % 2 ? dil::kQ - 1 : -(dil::kQ - 1);
  inputs.push_back(edge);
  const dil::Poly other = dil_poly(rng, -dil::kQ + 1, dil::kQ - 1);
  const std::vector<std::pair<std::string, std::function<void(dil::Poly&)>>> ops = {
      {"ntt", [](dil::Poly& x) { dil::ntt(x); }},
      {"inverse ntt", [](dil::Poly& x) { dil::invntt_tomont(x); }},
      {"pointwise", [&](dil::Poly& x) { dil::poly_pointwise_montgomery(x, x, other); }},
      {"reduce", [](dil::Poly& x) { dil::poly_reduce(x); }},
      {"caddq", [](dil::Poly& x) { dil::poly_caddq(x); }},
      {"add", [&](dil::Poly& x) { dil::poly_add(x, x, other); }},
      {"sub", [&](dil::Poly& x) { dil::poly_sub(x, x, other); }},
  };
  for (const auto& [name, op] : ops) {
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      // The inverse transform takes inputs below q; the 2^30 case is for the elementwise ones.
      if (name.find("ntt") != std::string::npos && k == 3) continue;
      const auto [p, v] = on_both_paths(inputs[k], op);
      ASSERT_EQ(0, std::memcmp(p.c, v.c, sizeof p.c)) << name << " input " << k;
    }
  }
}

// Packing keeps the low bits of any value, in range or not; unpacking accepts every pattern.
// The AVX2 transforms and, where the processor has it, the AVX-512 ones (the dispatched
// functions above run only one of them here).
TEST_F(VectorPath, DilithiumTransformsMatchThePortablePathInEveryForm) {
  std::mt19937 rng(17);
  std::vector<dil::Poly> inputs = {dil_poly(rng, -dil::kQ + 1, dil::kQ - 1),
                                   dil_poly(rng, -(1 << 19), 1 << 19), dil_poly(rng, -4, 4)};
  dil::Poly edge;
  for (int i = 0; i < dil::kN; ++i) edge.c[i] = i % 2 ? dil::kQ - 1 : -(dil::kQ - 1);
  inputs.push_back(edge);
  using Transform = void (*)(dil::Poly&);
  struct Form {
    const char* name;
    Transform portable, vector;
  };
  // Each form pairs the portable function with one specific vector form called directly, bypassing
  // dispatch.
  std::vector<Form> forms = {{"avx2 ntt", &dil::ntt, &dil::avx2::ntt},
                             {"avx2 inverse ntt", &dil::invntt_tomont, &dil::avx2::invntt_tomont}};
  if (use_avx512vl()) {
    forms.push_back({"avx512 ntt", &dil::ntt, &dil::avx512::ntt});
    forms.push_back({"avx512 inverse ntt", &dil::invntt_tomont, &dil::avx512::invntt_tomont});
  }
  for (const Form& f : forms) {
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      dil::Poly want = inputs[k], got = inputs[k];
      {
        // Only the reference runs under a forced portable path; the direct vector call needs no
        // path scope.
        const ScopedPath p(kPortable);
        f.portable(want);
      }
      f.vector(got);
      ASSERT_EQ(0, std::memcmp(want.c, got.c, sizeof want.c)) << f.name << " input " << k;
    }
  }
}

TEST_F(VectorPath, DilithiumEncodingsMatchThePortablePath) {
  struct Codec {
    const char* name;
    std::size_t bytes;
    std::function<void(std::uint8_t*, const dil::Poly&)> pack;
    // The w1 codec passes nullptr, which leaves this std::function empty; that is why the code
    // tests c.unpack before calling it.
    std::function<void(dil::Poly&, const std::uint8_t*)> unpack;  // empty: pack only
  };
  const Codec codecs[] = {
      {"t1", dil::kPolyT1Bytes, dil::polyt1_pack, dil::polyt1_unpack},
      {"t0", dil::kPolyT0Bytes, dil::polyt0_pack, dil::polyt0_unpack},
      {"eta 2", dil::poly_eta_bytes(2),
       [](std::uint8_t* r, const dil::Poly& a) { dil::polyeta_pack(r, a, 2); },
       [](dil::Poly& r, const std::uint8_t* a) { dil::polyeta_unpack(r, a, 2); }},
      {"eta 4", dil::poly_eta_bytes(4),
       [](std::uint8_t* r, const dil::Poly& a) { dil::polyeta_pack(r, a, 4); },
       [](dil::Poly& r, const std::uint8_t* a) { dil::polyeta_unpack(r, a, 4); }},
      {"z", dil::kPolyZBytes, dil::polyz_pack, dil::polyz_unpack},
      {"w1", dil::kPolyW1Bytes, dil::polyw1_pack, nullptr},
  };
  std::mt19937 rng(23);
  // Coefficients up to ±2^30 exceed every codec's range, so packing is compared on out-of-range
  // values.
  const dil::Poly in = dil_poly(rng, -(1 << 30), 1 << 30);
  std::vector<std::uint8_t> bytes(dil::kPolyZBytes);
  // The same random bytes are unpacked by every codec on both paths.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  for (const Codec& c : codecs) {
    std::vector<std::uint8_t> packed[2];
    dil::Poly unpacked[2];
    for (int path = 0; path < 2; ++path) {
      const ScopedPath p(path == 0 ? kPortable : kVector);
      // Each buffer gets 8 extra bytes of 0xA5, so a write past c.bytes shows up as a difference
      // in the comparison.
      packed[path].assign(c.bytes + 8, 0xA5);
      c.pack(packed[path].data(), in);
      if (c.unpack) c.unpack(unpacked[path], bytes.data());
    }
    EXPECT_EQ(packed[0], packed[1]) << c.name << " (including the 8 bytes after the end)";
    if (c.unpack) {
      EXPECT_EQ(0, std::memcmp(unpacked[0].c, unpacked[1].c, sizeof unpacked[0].c)) << c.name;
    }
  }
}

TEST_F(VectorPath, DilithiumUniformRejectionKeepsTheCandidateOrder) {
  std::mt19937 rng(17);
  std::vector<std::uint8_t> buf(5 * 168);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  for (std::size_t i = 0; i + 3 <= buf.size(); i += 12) {  // q itself, then q - 1
    buf[i] = 0x01, buf[i + 1] = 0xE0, buf[i + 2] = 0x7F;
    // In the second candidate's top byte 0xFF, the 23-bit mask below clears the high bit, so the
    // candidate reads as 0x7FE000.
    if (i + 6 <= buf.size()) buf[i + 3] = 0x00, buf[i + 4] = 0xE0, buf[i + 5] = 0xFF;
  }
  std::vector<std::int32_t> want;
  for (std::size_t pos = 0; pos + 3 <= buf.size(); pos += 3) {
    // Each candidate is three little-endian bytes masked to 23 bits, one candidate per triple.
    const std::int32_t t = (buf[pos] | (buf[pos + 1] << 8) | (buf[pos + 2] << 16)) & 0x7FFFFF;
    if (t < dil::kQ) want.push_back(t);
  }
  for (std::size_t len :
       {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{256}}) {
    // Uses the full buffer, one 168-byte block, and 33 bytes (exactly 11 triples).
    for (std::size_t buflen : {buf.size(), std::size_t{168}, std::size_t{33}}) {
      // 8 sentinel slots of -1 after len reveal any write past len.
      std::vector<std::int32_t> got(len + 8, -1);
      const std::size_t n = dil::avx2::rej_uniform(got.data(), len, buf.data(), buflen);
      std::size_t accepted = 0;
      for (std::size_t pos = 0; pos + 3 <= buflen; pos += 3)
        accepted += ((buf[pos] | (buf[pos + 1] << 8) | (buf[pos + 2] << 16)) & 0x7FFFFF) < dil::kQ;
      ASSERT_EQ(n, std::min(len, accepted)) << len << " " << buflen;
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << i;
      for (std::size_t i = len; i < len + 8; ++i) ASSERT_EQ(got[i], -1) << "wrote past len";
    }
  }
}

// Drawing several polynomials at once gives each the stream of its own nonce, for every
// group size (full groups of four, a final pair or triple, a single leftover).
TEST_F(VectorPath, DilithiumSamplersDrawTheSamePolynomialsInGroups) {
  std::uint8_t seed[dil::kCrhBytes];
  for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<std::uint8_t>(3 * i + 1);
  struct Sampler {
    const char* name;
    std::function<void(dil::Poly&, std::uint16_t)> one;
    std::function<void(dil::Poly* const*, const std::uint16_t*, int)> many;
  };
  const Sampler samplers[] = {
      {"uniform", [&](dil::Poly& p, std::uint16_t n) { dil::poly_uniform(p, seed, n); },
       [&](dil::Poly* const* a, const std::uint16_t* n, int c) {
         dil::poly_uniform_many(a, seed, n, c);
       }},
      {"eta 2", [&](dil::Poly& p, std::uint16_t n) { dil::poly_uniform_eta(p, seed, n, 2); },
       [&](dil::Poly* const* a, const std::uint16_t* n, int c) {
         dil::poly_uniform_eta_many(a, seed, n, c, 2);
       }},
      {"eta 4", [&](dil::Poly& p, std::uint16_t n) { dil::poly_uniform_eta(p, seed, n, 4); },
       [&](dil::Poly* const* a, const std::uint16_t* n, int c) {
         dil::poly_uniform_eta_many(a, seed, n, c, 4);
       }},
      {"gamma1", [&](dil::Poly& p, std::uint16_t n) { dil::poly_uniform_gamma1(p, seed, n); },
       [&](dil::Poly* const* a, const std::uint16_t* n, int c) {
         dil::poly_uniform_gamma1_many(a, seed, n, c);
       }},
  };
  for (const Sampler& s : samplers) {
    // Counts 1 to 9 cover full groups of four with remainders of 0 to 3; for example 7 is 4 + 3
    // and 9 is 4 + 4 + 1.
    for (int count = 1; count <= 9; ++count) {
      std::vector<dil::Poly> want(count), got(count);
      std::vector<dil::Poly*> ptrs(count);
      std::vector<std::uint16_t> nonces(count);
      for (int i = 0; i < count; ++i) {
        // The nonces are distinct and use both bytes; i = 2 gives 0x0200 + 15 = 0x020F.
        nonces[i] = static_cast<std::uint16_t>(0x0100 * i + 7 * i + 1);
        ptrs[i] = &got[i];
      }
      {
        // The reference draws each polynomial on its own under the portable path.
        const ScopedPath p(kPortable);
        for (int i = 0; i < count; ++i) s.one(want[i], nonces[i]);
      }
      // The grouped draw runs on the detected path, which the fixture has ensured can be the
      // vector one.
      s.many(ptrs.data(), nonces.data(), count);
      for (int i = 0; i < count; ++i)
        ASSERT_EQ(0, std::memcmp(want[i].c, got[i].c, sizeof want[i].c))
            << s.name << " count " << count << " polynomial " << i;
    }
  }
}

}  // namespace
}  // namespace quvar::pq
