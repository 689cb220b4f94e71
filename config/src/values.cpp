// Reading and changing configuration values by dotted key.
#include <limits>
#include <string>

#include "quvar/config/config.hpp"

namespace quvar::config {
namespace {

// Allowed spellings for defaults.suite, which config_set checks through check_one_of. Each list
// here has exactly three entries because check_one_of takes a reference to an array of three.
constexpr std::string_view kSuites[3] = {"pq3", "pq5", "pq5-slh"};
constexpr std::string_view kProviders[3] = {"auto", "liboqs", "mock"};
constexpr std::string_view kColors[3] = {"auto", "always", "never"};
constexpr std::string_view kThemes[3] = {"gruvbox", "dark", "light"};

// Renders a flag the way config_get reports it. Both words are among those parse_config_bool
// accepts, so a value read back can be set again.
std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

// Matches exactly and case-sensitively, so "Auto" is refused for the color. The message lists the
// three allowed values in table order, e.g. "must be one of: auto, always, never", and the error
// carries the key.
ConfigResult<void> check_one_of(std::string_view key, std::string_view value,
                                const std::string_view (&allowed)[3]) {
  for (std::string_view a : allowed)
    if (value == a) return {};
  std::string msg = "must be one of: ";
  for (std::size_t i = 0; i < 3; ++i) {
    if (i != 0) msg += ", ";
    msg += allowed[i];
  }
  return Err{ConfigFileError::invalid_value(std::string(key), std::move(msg))};
}

ConfigResult<bool> parse_config_bool(std::string_view key, std::string_view value) {
  // Three spellings per side are accepted. Anything else, including "True", "on" or an empty
  // value, is refused.
  if (value == "true" || value == "yes" || value == "1") return true;
  if (value == "false" || value == "no" || value == "0") return false;
  return Err{ConfigFileError::invalid_value(std::string(key), R"(must be "true" or "false")")};
}

// Accepts decimal digits only, after at most one leading plus; a minus sign is refused as an
// invalid digit. The bound is tested before each step. With max 4294967295 and n = 429496729, d =
// 5 gives (4294967295 - 5) / 10 = 429496729, which n does not exceed, so 4294967295 is accepted. d
// = 6 gives 429496728 and is refused as too large.
ConfigResult<std::uint64_t> parse_config_uint(std::string_view key, std::string_view value,
                                              std::uint64_t max) {
  auto refuse = [&](const char* why) {
    return Err{ConfigFileError::invalid_value(std::string(key), why)};
  };
  if (value.empty()) return refuse("cannot parse integer from empty string");
  // A lone sign is refused here because, once stripped, the loop would see no digits and return 0.
  if (value == "+" || value == "-") return refuse("invalid digit found in string");
  if (value.front() == '+') value.remove_prefix(1);
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return refuse("invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (max - d) / 10) return refuse("number too large to fit in target type");
    n = n * 10 + d;
  }
  return n;
}

// Bounded by the 32-bit maximum, so the narrowing cast below cannot lose digits.
ConfigResult<std::uint32_t> parse_config_u32(std::string_view key, std::string_view value) {
  QUVAR_TRY(const std::uint64_t n,
            parse_config_uint(key, value, std::numeric_limits<std::uint32_t>::max()));
  return static_cast<std::uint32_t>(n);
}

// Exact, case-sensitive match over fourteen keys; any other key, a bare section name included,
// yields nullopt. Numbers come back in decimal and flags as true or false.
std::optional<std::string> config_get(const Config& c, std::string_view key) {
  if (key == "defaults.suite") return c.defaults.suite;
  if (key == "defaults.provider") return c.defaults.provider;
  if (key == "defaults.armor") return bool_text(c.defaults.armor);
  if (key == "defaults.color") return c.defaults.color;
  if (key == "security.require_signature") return bool_text(c.security.require_signature);
  if (key == "security.allow_mock") return bool_text(c.security.allow_mock);
  if (key == "security.kdf_memory") return std::to_string(c.security.kdf_memory);
  if (key == "security.kdf_time") return std::to_string(c.security.kdf_time);
  if (key == "security.kdf_threads") return std::to_string(c.security.kdf_threads);
  if (key == "security.max_upload_mb") return std::to_string(c.security.max_upload_mb);
  if (key == "playground.host") return c.playground.host;
  if (key == "playground.port") return std::to_string(c.playground.port);
  if (key == "playground.open_browser") return bool_text(c.playground.open_browser);
  if (key == "playground.theme") return c.playground.theme;
  return std::nullopt;
}

// Uses the same fourteen keys as config_get. Each field is written only after its value passes its
// check, so a refused value leaves the Config as it was. An unknown key gives an unknown_key
// error.
ConfigResult<void> config_set(Config& c, std::string_view key, std::string_view value) {
  auto one_of = [&](std::string& field, const std::string_view (&allowed)[3]) -> ConfigResult<void> {
    QUVAR_CHECK(check_one_of(key, value, allowed));
    field = std::string(value);
    return {};
  };
  auto boolean = [&](bool& field) -> ConfigResult<void> {
    QUVAR_TRY(const bool b, parse_config_bool(key, value));
    field = b;
    return {};
  };
  // U is the field's own type, so the bound given to parse_config_uint is that field's maximum and
  // the cast back to U loses nothing.
  auto number = [&](auto& field) -> ConfigResult<void> {
    using U = std::remove_reference_t<decltype(field)>;
    QUVAR_TRY(const std::uint64_t n,
              parse_config_uint(key, value, std::numeric_limits<U>::max()));
    field = static_cast<U>(n);
    return {};
  };

  if (key == "defaults.suite") return one_of(c.defaults.suite, kSuites);
  if (key == "defaults.provider") return one_of(c.defaults.provider, kProviders);
  if (key == "defaults.armor") return boolean(c.defaults.armor);
  if (key == "defaults.color") return one_of(c.defaults.color, kColors);
  if (key == "security.require_signature") return boolean(c.security.require_signature);
  if (key == "security.allow_mock") return boolean(c.security.allow_mock);
  if (key == "security.kdf_memory") return number(c.security.kdf_memory);
  if (key == "security.kdf_time") return number(c.security.kdf_time);
  if (key == "security.kdf_threads") return number(c.security.kdf_threads);
  if (key == "security.max_upload_mb") return number(c.security.max_upload_mb);
  // The host is stored as given, empty text included, with no check.
  if (key == "playground.host") {
    c.playground.host = std::string(value);
    return {};
  }
  if (key == "playground.port") return number(c.playground.port);
  if (key == "playground.open_browser") return boolean(c.playground.open_browser);
  if (key == "playground.theme") return one_of(c.playground.theme, kThemes);
  return Err{ConfigFileError::unknown_key(std::string(key))};
}

}  // namespace quvar::config
