#pragma once
// UTC time texts of the records: "1970-01-01T00:00:00Z" (year zero-padded to at least four
// digits, the other fields to two).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quvar::format {

struct UtcFields {
  std::uint32_t year, month, day, hour, minute, second;
};

UtcFields utc_fields_from_unix(std::uint64_t seconds);
std::string utc_timestamp(std::uint64_t seconds);
// Whole seconds of the wall clock; none when it reads before 1970.
std::optional<std::uint64_t> unix_now();
// The current time; "1970-01-01T00:00:00Z" when the clock reads before 1970.
std::string utc_timestamp_now();
// The time of one reading of the clock (unix_now()); "1970-01-01T00:00:00Z" for none.
std::string utc_timestamp_at(std::optional<std::uint64_t> now);
// That reading plus `days` days of 86,400 seconds; "9999-12-31T23:59:59Z" for none. Given the
// reading a record's start was made from, the two fall in the same second.
std::string expiry_timestamp(std::uint32_t days, std::optional<std::uint64_t> now);
// The seconds a timestamp text denotes; none for any text not of the written form (at least
// four year digits, a real calendar date, hours to 23, minutes and seconds to 59).
std::optional<std::uint64_t> parse_utc_timestamp(std::string_view text);

}  // namespace quvar::format
