/*
 * Checks the text interface of the config record: config_get renders each key in kConfigKeys from
 * default_config() as a string, config_set parses text into a field or refuses it, and save_config
 * and load_config carry the result through a TOML file. Each case works on a fresh Config, and a
 * default-constructed Config is expected to equal default_config(). Refusals are checked for their
 * error kind, the key they name, the exact message, and for leaving the record untouched.
 */
#include <gtest/gtest.h>

#include "quvar/config/config.hpp"
#include "support/temp_dir.hpp"

namespace quvar::config {
namespace {

TEST(ConfigGet, DefaultsAsText) {
  const Config cfg = default_config();
  const std::pair<const char*, const char*> expected[] = {
      {"defaults.suite", "pq5"},
      {"defaults.provider", "auto"},
      {"defaults.armor", "false"},
      {"defaults.color", "auto"},
      {"security.require_signature", "false"},
      {"security.allow_mock", "false"},
      {"security.kdf_memory", "65536"},
      {"security.kdf_time", "3"},
      {"security.kdf_threads", "4"},
      {"security.max_upload_mb", "128"},
      {"playground.host", "127.0.0.1"},
      {"playground.port", "8888"},
      {"playground.open_browser", "true"},
      {"playground.theme", "gruvbox"},
  };
  // Matching sizes plus the index-by-index check below pin both the set of keys and their order in
  // kConfigKeys, so adding a key there without a default here fails the test.
  ASSERT_EQ(std::size(expected), std::size(kConfigKeys));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(kConfigKeys[i], expected[i].first);
    EXPECT_EQ(config_get(cfg, expected[i].first), expected[i].second) << expected[i].first;
  }
}

TEST(ConfigKeys, OnlyExactKeysMatch) {
  // Near misses that must all be unknown: wrong case, a leading or trailing space, a section
  // alone, the wrong separator, a bare field name, the empty string and an extra path segment.
  for (const char* key : {"defaults.Suite", "defaults.suite ", " defaults.suite", "defaults",
                          "defaults_suite", "suite", "", "playground.port.x"}) {
    Config cfg;
    EXPECT_FALSE(config_get(cfg, key).has_value()) << key;
    auto r = config_set(cfg, key, "pq5");
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error().kind(), ConfigFileError::Kind::UnknownKey);
    EXPECT_EQ(r.error().message(), "unknown config key: " + std::string(key));
    // A refused key must not touch the record, which still equals the defaults.
    EXPECT_EQ(cfg, default_config());
  }
}

// read_back is what config_get returns after the set. Booleans accept yes, 1 and true (or no, 0
// and false) and are stored as true or false. Integers drop a leading '+' and leading zeros, so
// "0008080" reads back as 8080, and each type's maximum is accepted. playground.host keeps any
// text verbatim, even empty or with quotes.
TEST(ConfigSet, AcceptedValuesAreStored) {
  struct Case {
    const char* key;
    const char* value;
    const char* read_back;
  } cases[] = {
      {"defaults.suite", "pq5-slh", "pq5-slh"},
      {"defaults.suite", "pq3", "pq3"},
      {"defaults.provider", "mock", "mock"},
      {"defaults.provider", "liboqs", "liboqs"},
      {"defaults.color", "never", "never"},
      {"defaults.armor", "yes", "true"},
      {"defaults.armor", "1", "true"},
      {"defaults.armor", "true", "true"},
      {"playground.open_browser", "no", "false"},
      {"playground.open_browser", "0", "false"},
      {"security.allow_mock", "false", "false"},
      {"security.require_signature", "yes", "true"},
      {"playground.port", "0", "0"},
      {"playground.port", "+8080", "8080"},
      {"playground.port", "0008080", "8080"},
      {"playground.port", "65535", "65535"},
      {"security.kdf_time", "4294967295", "4294967295"},
      {"security.kdf_memory", "1024", "1024"},
      {"security.kdf_threads", "+1", "1"},
      {"security.max_upload_mb", "18446744073709551615", "18446744073709551615"},
      {"playground.host", "", ""},
      {"playground.host", " any text \"at all\" ", " any text \"at all\" "},
      {"playground.theme", "light", "light"},
  };
  for (const auto& c : cases) {
    Config cfg;
    auto r = config_set(cfg, c.key, c.value);
    // The streamed message, including r.error(), is evaluated only when the assertion fails, that
    // is when the set was refused.
    ASSERT_TRUE(r.ok()) << c.key << "=" << c.value << ": " << r.error().message();
    EXPECT_EQ(config_get(cfg, c.key), c.read_back) << c.key << "=" << c.value;
  }
}

TEST(ConfigSet, RefusalsCarryTheirReasonAndLeaveTheRecordAlone) {
  // A raw string, so the expected message contains the quote characters literally.
  const std::string boolean = R"(must be "true" or "false")";
  // For integers, a minus sign, a doubled or lone sign, spaces, hex and digit separators are
  // invalid digits, and the empty string has its own reason. A value one past the field's maximum
  // (65536 for the port, 4294967296, 2^64) is too large.
  struct Case {
    const char* key;
    std::string value;
    std::string reason;
  } cases[] = {
      {"defaults.suite", "PQ5", "must be one of: pq3, pq5, pq5-slh"},
      {"defaults.suite", "mte-pq5", "must be one of: pq3, pq5, pq5-slh"},
      {"defaults.provider", "Auto", "must be one of: auto, liboqs, mock"},
      {"defaults.color", "", "must be one of: auto, always, never"},
      {"playground.theme", "solarized", "must be one of: gruvbox, dark, light"},
      {"defaults.armor", "Yes", boolean},
      {"defaults.armor", "on", boolean},
      {"security.allow_mock", "TRUE", boolean},
      {"playground.open_browser", " true", boolean},
      {"playground.port", "65536", "number too large to fit in target type"},
      {"playground.port", "-1", "invalid digit found in string"},
      {"playground.port", "++80", "invalid digit found in string"},
      {"playground.port", " 80", "invalid digit found in string"},
      {"playground.port", "80 ", "invalid digit found in string"},
      {"playground.port", "+", "invalid digit found in string"},
      {"playground.port", "-", "invalid digit found in string"},
      {"playground.port", "0x50", "invalid digit found in string"},
      {"playground.port", "", "cannot parse integer from empty string"},
      {"playground.port", "99999x", "number too large to fit in target type"},  // first problem wins
      {"security.kdf_time", "4294967296", "number too large to fit in target type"},
      {"security.kdf_memory", "1_000", "invalid digit found in string"},
      {"security.max_upload_mb", "18446744073709551616", "number too large to fit in target type"},
  };
  // The starting record differs from the defaults in suite and port, so a refusal that reset
  // fields to their defaults would fail the comparison at the end of the loop.
  Config start;
  start.defaults.suite = "pq3";
  start.playground.port = 1234;
  for (const auto& c : cases) {
    Config cfg = start;
    auto r = config_set(cfg, c.key, c.value);
    ASSERT_FALSE(r.ok()) << c.key << "=" << c.value;
    EXPECT_EQ(r.error().kind(), ConfigFileError::Kind::InvalidValue);
    EXPECT_EQ(r.error().key(), c.key);
    EXPECT_EQ(r.error().message(),
              "invalid config value for " + std::string(c.key) + ": " + c.reason)
        << c.key << "=" << c.value;
    EXPECT_EQ(cfg, start) << c.key << "=" << c.value;
  }
}

// The field holds the full unsigned 64-bit range, but TOML integers are signed 64-bit. So 2^64-1
// is accepted by config_set yet makes save_config fail with TomlSer, while the signed maximum
// 9223372036854775807 saves and loads back unchanged.
TEST(ConfigSet, HugeUploadLimitIsSetButCannotBeSaved) {
  quvar::testing::TempDir dir;
  Config cfg;
  ASSERT_TRUE(config_set(cfg, "security.max_upload_mb", "18446744073709551615").ok());
  auto saved = save_config(dir / "c.toml", cfg);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), ConfigFileError::Kind::TomlSer);
  ASSERT_TRUE(config_set(cfg, "security.max_upload_mb", "9223372036854775807").ok());
  ASSERT_TRUE(save_config(dir / "c.toml", cfg).ok());
  auto back = load_config(dir / "c.toml");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->security.max_upload_mb, 9223372036854775807u);
}

}  // namespace
}  // namespace quvar::config
