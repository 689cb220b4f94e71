/*
 * Checks the process-wide random source switch. Default draws differ between calls and are not all
 * zero. An installed callback is used with its context until reset, and a null callback means the
 * default. A failing callback makes random_bytes return false with the buffer zeroed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kat_drbg.hpp"
#include "quvar/pq/oqs.hpp"

namespace quvar::pq {
namespace {

struct Counter {
  int calls = 0;
};
// Writes 1, 2, 3 and so on, so the fourth byte of a 4-byte draw is 4.
bool counting_source(void* ctx, std::uint8_t* out, std::size_t n) {
  ++static_cast<Counter*>(ctx)->calls;
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i + 1);
  return true;
}

TEST(RandomSource, DefaultIsTheOperatingSystem) {
  std::vector<std::uint8_t> a(64, 0), b(64, 0);
  ASSERT_TRUE(random_bytes(a.data(), a.size()));
  ASSERT_TRUE(random_bytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<std::uint8_t>(64, 0));
}

TEST(RandomSource, InstalledSourceIsUsedUntilReset) {
  Counter c;
  set_random_source(&counting_source, &c);
  std::uint8_t buf[4] = {};
  ASSERT_TRUE(random_bytes(buf, 4));
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(buf[3], 4);
  reset_random_source();
  ASSERT_TRUE(random_bytes(buf, 4));
  EXPECT_EQ(c.calls, 1);

  // A null source means the default one.
  set_random_source(nullptr, &c);
  ASSERT_TRUE(random_bytes(buf, 4));
  EXPECT_EQ(c.calls, 1);
  reset_random_source();
}

TEST(RandomSource, FailureReturnsFalseAndWipesTheBuffer) {
  kat::ScopedRandomSource guard(&kat::failing_source, nullptr);
  std::vector<std::uint8_t> buf(40, 0x11);
  EXPECT_FALSE(random_bytes(buf.data(), buf.size()));
  EXPECT_EQ(buf, std::vector<std::uint8_t>(40, 0));
}

}  // namespace
}  // namespace quvar::pq
