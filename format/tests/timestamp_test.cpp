/*
 * Checks the round trip between whole seconds since 1970 and texts of the form
 * YYYY-MM-DDTHH:MM:SSZ, the texts the parser must reject, and the clock-based now and expiry
 * helpers.
 */
#include <gtest/gtest.h>

#include "quvar/format/timestamp.hpp"

namespace quvar::format {
namespace {

TEST(Timestamp, CalendarAcrossLeapRules) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  };
  // 2000 is divisible by 400 and so is a leap year, which makes 951782400 its Feb 29; 2100 is
  // divisible by 100 but not by 400, so its Feb 28 is followed directly by Mar 1. The last two
  // cases take the year past four digits.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {86399, "1970-01-01T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868800, "2000-03-01T00:00:00Z"},
      {4107456000, "2100-02-28T00:00:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
      {1767225600, "2026-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utc_timestamp(c.seconds), c.text);
    EXPECT_EQ(parse_utc_timestamp(c.text), c.seconds) << c.text;
  }
  // Now plus the largest day count still gives a text (a year in the millions).
  auto far = utc_timestamp(1767225600 + std::uint64_t{4294967295} * 86400);
  EXPECT_EQ(far, "11761247-01-20T00:00:00Z");
  EXPECT_EQ(parse_utc_timestamp(far), 1767225600 + std::uint64_t{4294967295} * 86400);
}

TEST(Timestamp, EveryDayOfFourHundredYearsRoundTrips) {
  for (std::uint64_t day = 0; day < 146097; day += 7) {
    // 146097 days is one full 400-year cycle, sampled every seventh day; adding 3661 s (1 h, 1
    // min, 1 s) makes every time field non-zero.
    std::uint64_t s = day * 86400 + 3661;
    ASSERT_EQ(parse_utc_timestamp(utc_timestamp(s)), s) << utc_timestamp(s);
  }
}

TEST(Timestamp, TextsThatAreNotTimes) {
  // Each text breaks one rule: the separator, the Z, month 13 or 0, Feb 29 in a non-leap year,
  // hour 24, minute 60, a time before the epoch, a padded or signed year, or a one-digit month.
  for (const char* t : {"", "yesterday", "2026-01-01 00:00:00Z", "2026-01-01T00:00:00",
                        "2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z", "2026-02-29T00:00:00Z",
                        "2026-01-01T24:00:00Z", "2026-01-01T00:60:00Z", "1969-12-31T23:59:59Z",
                        "02026-01-01T00:00:00Z", "+026-01-01T00:00:00Z", "2026-1-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_utc_timestamp(t).has_value()) << t;
  }
  EXPECT_TRUE(parse_utc_timestamp("2024-02-29T00:00:00Z").has_value());
}

TEST(Timestamp, NowAndExpiry) {
  const std::uint64_t before = *unix_now();
  const auto now = parse_utc_timestamp(utc_timestamp_now());
  const std::uint64_t after = *unix_now();
  ASSERT_TRUE(now.has_value());
  EXPECT_GE(*now, before);
  EXPECT_LE(*now, after);

  // An expiry counts whole days from the reading it is given; with none (a clock before 1970)
  // the start is the epoch and the expiry the last second of year 9999.
  EXPECT_EQ(expiry_timestamp(1, before), utc_timestamp(before + 86400));
  // A reading of 0 is an actual reading at the epoch, so days are counted from it, unlike the
  // absent reading checked below.
  EXPECT_EQ(expiry_timestamp(4294967295u, 0), utc_timestamp(4294967295ull * 86400));
  EXPECT_EQ(utc_timestamp_at(before), utc_timestamp(before));
  EXPECT_EQ(utc_timestamp_at(std::nullopt), "1970-01-01T00:00:00Z");
  EXPECT_EQ(expiry_timestamp(1, std::nullopt), "9999-12-31T23:59:59Z");
}

}  // namespace
}  // namespace quvar::format
