/*
 * Converts between Unix seconds and UTC text of the form YYYY-MM-DDTHH:MM:SSZ, using the Gregorian
 * leap rule and simple day counting without a calendar library. utc_fields_from_unix splits
 * seconds into date and time fields that utc_timestamp formats. parse_utc_timestamp checks the
 * fixed shape and the ranges, then counts days back into seconds. Only instants from 1970 on are
 * handled: a clock before the epoch makes unix_now return nullopt, which the timestamp helpers
 * turn into fixed fallback texts.
 */
#include "quvar/format/timestamp.hpp"

#include <chrono>

#include <fmt/format.h>

namespace quvar::format {
namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap(std::uint64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::uint32_t month_length(std::uint64_t year, std::uint32_t month) {
  static constexpr std::uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month is 1-based and must lie in 1..12, or kDays is indexed out of range.
  return (month == 2 && is_leap(year)) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the first day of `year` (year >= 1970).
std::uint64_t days_before_year(std::uint64_t year) {
  // Counts leap years in 1..y-1; for 1970 that is 492 - 19 + 4 = 477. Example: year 1973 gives
  // 3*365 + 478 - 477 = 1096, the extra day being 1972's.
  auto leaps_before = [](std::uint64_t y) { return (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400; };
  return (year - 1970) * 365 + leaps_before(year) - leaps_before(1970);
}

}  // namespace

UtcFields utc_fields_from_unix(std::uint64_t seconds) {
  // Whole days since the epoch; the time of day is taken from seconds separately below.
  std::uint64_t days = seconds / 86400;
  // Jump close to the year, then walk as the written rule does.
  std::uint64_t year = 1970 + days / 366;
  // No year has more than 366 days, so days/366 never passes the true year and only forward steps
  // are needed.
  days -= days_before_year(year);
  for (;;) {
    std::uint64_t len = is_leap(year) ? 366 : 365;
    if (days < len) break;
    days -= len;
    ++year;
  }
  // Example: day 59 of 1970 leaves 59 - 31 = 28 after January; 28 is not below February's 28, so
  // it becomes 0 in March, written as 1 March.
  std::uint32_t month = 1;
  while (days >= month_length(year, month)) {
    days -= month_length(year, month);
    ++month;
  }
  // day is 1-based, hence days + 1; hour, minute and second come straight from seconds, because
  // every day here is exactly 86400 seconds.
  return UtcFields{static_cast<std::uint32_t>(year), month, static_cast<std::uint32_t>(days + 1),
                   static_cast<std::uint32_t>((seconds / 3600) % 24),
                   static_cast<std::uint32_t>((seconds / 60) % 60),
                   static_cast<std::uint32_t>(seconds % 60)};
}

std::string utc_timestamp(std::uint64_t seconds) {
  UtcFields f = utc_fields_from_unix(seconds);
  // {:04} pads years below 1000 with zeros but does not cut longer years, and parse_utc_timestamp
  // accepts those back.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", f.year, f.month, f.day, f.hour,
                     f.minute, f.second);
}

std::optional<std::uint64_t> unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // The sign is tested on the raw duration; a negative one means a clock set before 1970, reported
  // as nullopt.
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs);
}

std::string utc_timestamp_at(std::optional<std::uint64_t> now) {
  // Without a clock reading the epoch itself is written.
  return now ? utc_timestamp(*now) : "1970-01-01T00:00:00Z";
}

std::string expiry_timestamp(std::uint32_t days, std::optional<std::uint64_t> now) {
  // Without a clock reading the expiry is the largest four-digit timestamp. Example: days 30 at
  // now 0 gives 2592000 seconds, 1970-01-31T00:00:00Z.
  if (!now) return "9999-12-31T23:59:59Z";
  return utc_timestamp(*now + std::uint64_t{days} * 86400);
}

std::string utc_timestamp_now() { return utc_timestamp_at(unix_now()); }

std::optional<std::uint64_t> parse_utc_timestamp(std::string_view text) {
  // YYYY...-MM-DDTHH:MM:SSZ: the year takes whatever precedes the last 16 characters.
  if (text.size() < 20) return std::nullopt;
  // Example: "2024-05-01T12:00:00Z" has size 20, so ylen is 4 and the tail starts at the first
  // dash; a 10-digit year is the longest accepted.
  std::size_t ylen = text.size() - 16;
  if (ylen > 10) return std::nullopt;
  std::string_view tail = text.substr(ylen);
  // Each '0' in the shape stands for any digit; every other character must match exactly.
  static constexpr std::string_view kShape = "-00-00T00:00:00Z";
  auto digits = [](std::string_view s, std::uint64_t& out) {
    out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    bool want_digit = kShape[i] == '0';
    bool is_digit = tail[i] >= '0' && tail[i] <= '9';
    if (want_digit ? !is_digit : tail[i] != kShape[i]) return std::nullopt;
  }
  std::uint64_t year, month, day, hour, minute, second;
  // Years before 1970 are refused because days_before_year only counts forward from 1970.
  if (!digits(text.substr(0, ylen), year) || year < 1970) return std::nullopt;
  if (ylen > 4 && text[0] == '0') return std::nullopt;  // written without extra zeros
  // These reads cannot fail: the shape check already found digits in these positions.
  digits(tail.substr(1, 2), month);
  digits(tail.substr(4, 2), day);
  digits(tail.substr(7, 2), hour);
  digits(tail.substr(10, 2), minute);
  digits(tail.substr(13, 2), second);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  // The day is checked against the real month length, so 2023-02-29 is refused and 2024-02-29
  // accepted.
  if (day > month_length(year, static_cast<std::uint32_t>(month))) return std::nullopt;
  std::uint64_t days = days_before_year(year);
  for (std::uint32_t m = 1; m < month; ++m) days += month_length(year, m);
  days += day - 1;
  // No leap seconds, since second stops at 59. Example: 1970-01-02T00:00:01Z gives 0 + 1 days, so
  // 86400 + 1 = 86401.
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace quvar::format
