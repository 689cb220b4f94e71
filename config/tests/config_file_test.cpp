/*
 * Exercises the configuration file layer from end to end. It covers how the home directory and
 * config path follow QUVAR_HOME and HOME, how loading fills defaults and reports TOML and I/O
 * errors, and how saving writes, escapes and protects the file. It also covers init_config's
 * create-once rule and the texts of ConfigFileError. Each test works inside its own TempDir, and
 * ScopedEnv sets or unsets a variable only for its scope, so settings do not leak between cases or
 * tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "quvar/config/config.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quvar::config {
namespace {

using quvar::testing::read_file;
using quvar::testing::ScopedEnv;
using quvar::testing::TempDir;
using quvar::testing::write_file;
namespace fs = std::filesystem;

// Returns the permission and special bits of a path. A failed stat is recorded as a test failure
// and leaves the zeroed struct, so the result is then 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// ---- home directory ----

TEST(HomeDir, FollowsEnvironmentRules) {
  // nullopt means the variable is unset, and an empty string means set but empty. A non-empty
  // QUVAR_HOME is used verbatim, trailing slash and relative path included. Otherwise HOME gains
  // "/.quvar" without a doubled slash. An empty HOME gives ".quvar", an unset one "./.quvar", and
  // a value that is not UTF-8 counts as unset.
  struct Case {
    std::optional<std::string> quvar_home, home;
    std::string expected;
  } cases[] = {
      {"/tmp/h", "/Users/a", "/tmp/h"},
      {"/tmp/h/", std::nullopt, "/tmp/h/"},
      {"rel/dir", "/Users/a", "rel/dir"},
      {"", "/Users/a", "/Users/a/.quvar"},
      {std::nullopt, "/Users/a", "/Users/a/.quvar"},
      {std::nullopt, "/Users/a/", "/Users/a/.quvar"},
      {std::nullopt, "", ".quvar"},
      {std::nullopt, std::nullopt, "./.quvar"},
      {"bad\xff", "\xfe", "./.quvar"},  // neither is UTF-8
      {"bad\xff", "/Users/a", "/Users/a/.quvar"},
  };
  for (const auto& c : cases) {
    ScopedEnv qh("QUVAR_HOME", c.quvar_home);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(home_dir().string(), c.expected)
        << "QUVAR_HOME=" << c.quvar_home.value_or("<unset>") << " HOME=" << c.home.value_or("<unset>");
  }
}

TEST(HomeDir, ConfigPathJoinsConfigToml) {
  {
    ScopedEnv qh("QUVAR_HOME", "/tmp/h/");
    EXPECT_EQ(config_path().string(), "/tmp/h/config.toml");
  }
  {
    ScopedEnv qh("QUVAR_HOME", "rel/dir");
    EXPECT_EQ(config_path().string(), "rel/dir/config.toml");
  }
}

// ---- loading ----

TEST(LoadConfig, MissingEmptyAndCommentOnlyFilesGiveDefaults) {
  TempDir dir;
  auto missing = load_config(dir / "nope.toml");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, default_config());

  write_file(dir / "empty.toml", "");
  write_file(dir / "comments.toml", "# nothing here\n   # still nothing\n");
  // A symlink to a missing target loads as the defaults, just like a missing file.
  fs::create_symlink(dir / "gone", dir / "dangling.toml");
  for (const char* name : {"empty.toml", "comments.toml", "dangling.toml"}) {
    auto cfg = load_config(dir / name);
    ASSERT_TRUE(cfg.ok()) << name << ": " << cfg.error().message();
    EXPECT_EQ(*cfg, default_config()) << name;
  }
}

// Unknown top-level keys, unknown keys inside known tables and whole unknown tables are skipped,
// and missing keys keep their defaults.
TEST(LoadConfig, MissingKeysTakeDefaultsAndUnknownKeysAreIgnored) {
  TempDir dir;
  write_file(dir / "c.toml",
             "extra_top = [1, 2]\n"
             "[security]\nkdf_time = 5\n"
             "[defaults]\nsuite = \"mte-pq5\"\nfavourite = \"x\"\n"
             "[other]\nwhatever = true\n");
  auto cfg = load_config(dir / "c.toml");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  Config expected;
  expected.security.kdf_time = 5;
  expected.defaults.suite = "mte-pq5";  // not checked when loading
  EXPECT_EQ(*cfg, expected);
}

// A section may be written as an array, filled by position. For playground that is host then port.
// For security, the first six elements fill its fields in order and the two beyond them are
// ignored. The leading byte-order mark is skipped.
TEST(LoadConfig, InlineTablesArraysAndByteOrderMark) {
  TempDir dir;
  write_file(dir / "c.toml",
             "\xEF\xBB\xBF"
             "defaults = { provider = \"liboqs\", armor = true }\n"
             "playground = [\"0.0.0.0\", 9000]\n"
             "security = [true, false, 1, 2, 3, 4, \"extra\", 5]\n");
  auto cfg = load_config(dir / "c.toml");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  Config expected;
  expected.defaults.provider = "liboqs";
  expected.defaults.armor = true;
  expected.playground.host = "0.0.0.0";
  expected.playground.port = 9000;
  expected.security = {true, false, 1, 2, 3, 4};
  EXPECT_EQ(*cfg, expected);
}

TEST(LoadConfig, ValuesOfTheWrongKindAreTomlErrors) {
  // Each text must fail as a TOML error. The cases are swapped string and integer kinds, a float
  // or negative count, kdf_threads one past the 32-bit maximum, a port above 65535, 1 for a flag,
  // a scalar or wrong array for a whole section, duplicates, a syntax error and a second
  // byte-order mark.
  const char* bad[] = {
      "[defaults]\narmor = \"yes\"\n",
      "[defaults]\nsuite = 5\n",
      "[security]\nkdf_time = 3.0\n",
      "[security]\nkdf_memory = -1\n",
      "[security]\nkdf_threads = 4294967296\n",
      "[security]\nmax_upload_mb = -5\n",
      "[playground]\nport = 70000\n",
      "[playground]\nopen_browser = 1\n",
      "defaults = \"pq5\"\n",
      "security = 3\n",
      "playground = true\n",
      "[defaults]\nsuite = \"pq3\"\nsuite = \"pq5\"\n",  // duplicate key
      "[defaults]\n[defaults]\n",                     // duplicate table
      "[defaults\n",                                  // syntax
      "defaults = [1]\n",                             // array value of the wrong kind
      "\xEF\xBB\xBF\xEF\xBB\xBF[defaults]\n",             // only one byte-order mark is skipped
  };
  TempDir dir;
  for (const char* text : bad) {
    write_file(dir / "c.toml", text);
    auto cfg = load_config(dir / "c.toml");
    ASSERT_FALSE(cfg.ok()) << text;
    EXPECT_EQ(cfg.error().kind(), ConfigFileError::Kind::Toml) << text;
    EXPECT_EQ(cfg.error().message().rfind("TOML parse error: ", 0), 0u) << cfg.error().message();
  }
}

// These are the largest values each field takes: the 32-bit maximum for kdf_memory, the largest
// TOML integer (2^63 - 1) for max_upload_mb and 65535 for port.
TEST(LoadConfig, LimitsOfNumberFieldsLoad) {
  TempDir dir;
  write_file(dir / "c.toml",
             "[security]\nkdf_memory = 4294967295\nmax_upload_mb = 9223372036854775807\n"
             "[playground]\nport = 65535\n");
  auto cfg = load_config(dir / "c.toml");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->security.kdf_memory, 4294967295u);
  EXPECT_EQ(cfg->security.max_upload_mb, 9223372036854775807u);
  EXPECT_EQ(cfg->playground.port, 65535);
}

TEST(LoadConfig, UnreadableFilesAreIoErrors) {
  TempDir dir;
  // The é here is a single Latin-1 byte, not UTF-8, so the file is refused as an Io error rather
  // than a TOML one.
  write_file(dir / "latin1.toml", "[defaults]\nsuite = \"caf\xe9\"\n");
  auto bad_utf8 = load_config(dir / "latin1.toml");
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error().kind(), ConfigFileError::Kind::Io);
  EXPECT_EQ(bad_utf8.error().message(), "I/O error: stream did not contain valid UTF-8");

  fs::create_directory(dir / "config.toml");
  auto is_dir = load_config(dir / "config.toml");
  ASSERT_FALSE(is_dir.ok());
  EXPECT_EQ(is_dir.error().kind(), ConfigFileError::Kind::Io);
  // Reading a directory fails with errno 21, which is kept as the error's source as well as shown
  // in the message.
  EXPECT_EQ(is_dir.error().message(), "I/O error: Is a directory (os error 21)");
  ASSERT_TRUE(is_dir.error().source().has_value());
  EXPECT_EQ(std::get<IoError>(*is_dir.error().source()).code, 21);
}

// ---- saving ----

TEST(SaveConfig, DefaultsMatchTheGoldenFile) {
  TempDir dir;
  const fs::path target = dir / "a/b/config.toml";
  ASSERT_TRUE(save_config(target, default_config()).ok());
  const std::string written = read_file(target);
  EXPECT_EQ(written, read_file(fs::path(QUVAR_TEST_DATA) / "default_config.toml"));
  EXPECT_EQ(written.size(), 280u);
  EXPECT_EQ(mode_of(target), 0600u);
  // New directories on the way follow the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The call umask(0) returns the current mask and the next call restores it, so the mask is read
  // without changing it for later tests.
  EXPECT_EQ(mode_of(dir / "a"), 0777u & ~mask);
  EXPECT_EQ(mode_of(dir / "a/b"), 0777u & ~mask);
}

// An existing 0644 file is rewritten at 0600. The output follows the fixed order that starts with
// [defaults], whatever order the input used, and absent keys are filled from the defaults (pq5,
// auto).
TEST(SaveConfig, TightensModeOfExistingFileAndRewritesInKeyOrder) {
  TempDir dir;
  const fs::path target = dir / "config.toml";
  write_file(target, "[playground]\ntheme = \"dark\"\n[defaults]\narmor = true\n");
  ::chmod(target.c_str(), 0644);
  auto cfg = load_config(target);
  ASSERT_TRUE(cfg.ok());
  ASSERT_TRUE(save_config(target, *cfg).ok());
  EXPECT_EQ(mode_of(target), 0600u);
  const std::string text = read_file(target);
  EXPECT_NE(text.find("[defaults]\nsuite = \"pq5\"\nprovider = \"auto\"\narmor = true\n"),
            std::string::npos);
  EXPECT_NE(text.find("theme = \"dark\"\n"), std::string::npos);
  EXPECT_EQ(text.substr(0, 10), "[defaults]");
}

// Strings with quotes, backslashes, control bytes, empty text and multi-byte characters, together
// with zeros and numeric upper limits, must load back to an equal Config.
TEST(SaveConfig, RoundTripsAwkwardTexts) {
  TempDir dir;
  Config cfg;
  cfg.defaults.suite = "quote\" back\\slash";
  cfg.defaults.provider = "it's";
  cfg.defaults.color = "line\nbreak\ttab\x01\x7f";
  cfg.playground.host = "";
  cfg.playground.theme = "τ théme 🌀";
  cfg.security = {true, true, 0, 4294967295u, 7, 9223372036854775807u};
  cfg.playground.port = 0;
  cfg.playground.open_browser = false;
  ASSERT_TRUE(save_config(dir / "c.toml", cfg).ok());
  auto back = load_config(dir / "c.toml");
  ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << read_file(dir / "c.toml");
  EXPECT_EQ(*back, cfg);
}

TEST(SaveConfig, EscapesQuotesBackslashesAndEveryControlCharacterInStrings) {
  Config cfg;
  cfg.defaults.color = "q\"b\\\b\t\n\f\r\x01\x1f\x7f/\xc3\xa9";
  auto text = render_config(cfg);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("color = \"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001F\\u007F/\xc3\xa9\"\n"),
            std::string::npos)
      << *text;
}

TEST(SaveConfig, UploadLimitBeyondTomlIntegersIsRefusedWithoutTouchingTheFile) {
  TempDir dir;
  const fs::path target = dir / "config.toml";
  write_file(target, "old contents\n");
  Config cfg;
  // 2^63 is one past the largest TOML integer, so saving fails with a TomlSer error and the
  // existing file keeps its old contents.
  cfg.security.max_upload_mb = 9223372036854775808u;
  auto saved = save_config(target, cfg);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), ConfigFileError::Kind::TomlSer);
  EXPECT_EQ(saved.error().message(), "TOML serialize error: out-of-range value for u64 type");
  EXPECT_EQ(read_file(target), "old contents\n");
}

TEST(SaveConfig, UnwritablePathIsIoError) {
  TempDir dir;
  write_file(dir / "file", "x");
  // The parent path is a regular file, so no directory can be made there.
  auto saved = save_config(dir / "file/config.toml", default_config());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), ConfigFileError::Kind::Io);
  EXPECT_EQ(saved.error().message().rfind("I/O error: ", 0), 0u);
}

// ---- init ----

TEST(InitConfig, CreatesOnceAndNeverOverwrites) {
  TempDir dir;
  ScopedEnv qh("QUVAR_HOME", (dir / "home").string());
  // init_config returns true when it wrote a new default file. It returns false when one already
  // exists, and then leaves that file untouched.
  auto first = init_config();
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(*first);
  EXPECT_EQ(read_file(dir / "home/config.toml").size(), 280u);
  EXPECT_EQ(mode_of(dir / "home/config.toml"), 0600u);

  write_file(dir / "home/config.toml", "[defaults]\nsuite = \"pq3\"\n");
  auto second = init_config();
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_file(dir / "home/config.toml"), "[defaults]\nsuite = \"pq3\"\n");
}

TEST(InitConfig, DirectoryInThePlaceOfTheFileCountsAsExisting) {
  TempDir dir;
  ScopedEnv qh("QUVAR_HOME", dir.path().string());
  // Any entry at the config path, even a directory, stops init_config from writing, and this is
  // not an error.
  fs::create_directory(dir / "config.toml");
  auto r = init_config();
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
}

TEST(ConfigFileErrorForms, DisplayAndDebugTexts) {
  // message() gives the display text and variant_name() a debug form quoting the fields. source()
  // and cause() give the wrapped lower-level error, which is absent for an unknown key.
  const auto unknown = ConfigFileError::unknown_key("defaults.Suite");
  EXPECT_EQ(unknown.message(), "unknown config key: defaults.Suite");
  EXPECT_EQ(unknown.variant_name(), "UnknownKey(\"defaults.Suite\")");
  EXPECT_FALSE(unknown.source().has_value());

  const auto invalid = ConfigFileError::invalid_value("playground.port", "invalid digit found in string");
  EXPECT_EQ(invalid.message(), "invalid config value for playground.port: invalid digit found in string");
  EXPECT_EQ(invalid.variant_name(),
            "InvalidValue { key: \"playground.port\", message: \"invalid digit found in string\" }");

  const auto io = ConfigFileError::io(IoError::from_errno(2));
  EXPECT_EQ(io.message(), "I/O error: No such file or directory (os error 2)");
  EXPECT_TRUE(io.cause().has_value());
}

}  // namespace
}  // namespace quvar::config
