// Hostile configuration files: nesting deep enough to exhaust the reader's stack, and files that
// are too large or endless, and /dev/null.
#include <gtest/gtest.h>

#include <functional>

#include "quvar/config/config.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quvar::config {
namespace {

using quvar::testing::TempDir;
using quvar::testing::write_file;
namespace fs = std::filesystem;

// Joins n copies of piece with sep between them: repeat("a", 3, ".") is "a.a.a", and n = 0 gives
// an empty string.
std::string repeat(const std::string& piece, std::size_t n, const std::string& sep = "") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i == 0 ? "" : sep) + piece;
  return out;
}

// One way of nesting, written out so that its deepest key or value is `levels` deep.
struct NestingForm {
  const char* name;
  // Builds a document whose deepest key or value sits exactly at the given level, counted as
  // kMaxNesting counts levels.
  std::function<std::string(std::size_t levels)> text;
};

// In the header forms the header holds one segment fewer, and the key or the table added by a
// double-bracket header supplies the last level. In the array and inline-table forms the first key
// is level 1, and each further key or bracket adds one.
const NestingForm kForms[] = {
    {"dotted bare key", [](std::size_t n) { return repeat("a", n, ".") + " = 1\n"; }},
    {"dotted quoted keys holding dots",
     [](std::size_t n) {
       // Each piece is two quoted segments joined by a dot, and the dots and brackets inside the
       // quotes count for nothing. An odd level adds one empty quoted segment. For 65, 32 pieces
       // give 64 segments and the extra one makes 65.
       return repeat("\"a.b\" . '[c]'", n / 2, ".") + repeat(". \"\"", n % 2) + " = 1\n";
     }},
    {"table header", [](std::size_t n) { return "[" + repeat("t", n, ".") + "]\n"; }},
    {"table header and its key",
     [](std::size_t n) { return "[" + repeat("t", n - 1, ".") + "]\nkey = \"v\"\n"; }},
    {"array of tables header",
     [](std::size_t n) { return "[[" + repeat("t", n - 1, ".") + "]]\n"; }},
    {"arrays in arrays",
     [](std::size_t n) { return "k = " + repeat("[", n - 1) + "1" + repeat("]", n - 1) + "\n"; }},
    {"arrays across lines",
     [](std::size_t n) { return "k = " + repeat("[ # c\n", n) + repeat("]\n", n); }},
    {"inline tables",
     [](std::size_t n) { return repeat("k = {", n - 1) + "k = 1" + repeat("}", n - 1) + "\n"; }},
    {"header, dotted key, array and inline table",
     [](std::size_t n) {
       // [h.h] gives two levels and k.k two more. Each "{ k = [" then adds two, so when rest is
       // even the innermost key lands at level n. When rest is odd, the extra "0" inside the last
       // array does.
       const std::size_t rest = n - 4;  // header 2, key 2
       return "[h.h]\nk.k = [" + repeat("{ k = [", rest / 2) + repeat("0", rest % 2 == 1 ? 1 : 0) +
              repeat("]}", rest / 2) + "]\n";
     }},
};

ConfigResult<Config> load_text(const TempDir& dir, const std::string& text) {
  write_file(dir / "config.toml", text);
  return load_config(dir / "config.toml");
}

TEST(ConfigNesting, SixtyFourLevelsLoadAndOneMoreIsRefused) {
  TempDir dir;
  for (const NestingForm& form : kForms) {
    // 64 is kMaxNesting, so every form must load at the limit. Both one more level and 50000
    // levels must be refused as TOML errors naming a line.
    auto at_limit = load_text(dir, form.text(64));
    EXPECT_TRUE(at_limit.ok()) << form.name << ": " << at_limit.error().message();

    for (std::size_t levels : {65, 50000}) {
      auto deep = load_text(dir, form.text(levels));
      EXPECT_FALSE(deep.ok()) << form.name << " " << levels;
      if (deep.ok()) continue;
      EXPECT_EQ(deep.error().kind(), ConfigFileError::Kind::Toml) << form.name;
      const std::string prefix = "TOML parse error: nesting deeper than 64 levels at line ";
      EXPECT_EQ(deep.error().message().rfind(prefix, 0), 0u)
          << form.name << ": " << deep.error().message();
    }
  }
}

TEST(ConfigNesting, RefusalPointsAtTheKeyOrValueThatIsTooDeep) {
  TempDir dir;
  struct Case {
    std::string text;
    std::string where;
  } cases[] = {
      {"# deep below\n\n  " + repeat("a", 65, ".") + " = 1\n", "at line 3 column 3"},
      {"[x]\n" + repeat("é", 64, ".") + " = 1\n", "at line 2 column 1"},
      {"k = [\n  1,\n  " + repeat("[", 64) + "2" + repeat("]", 64) + "\n]\n",
       "at line 3 column 66"},
      {"\xEF\xBB\xBF" "[" + repeat("t", 65, ".") + "]\n", "at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto cfg = load_text(dir, c.text);
    ASSERT_FALSE(cfg.ok()) << c.text;
    EXPECT_EQ(cfg.error().message(), "TOML parse error: nesting deeper than 64 levels " + c.where);
  }
}

TEST(ConfigNesting, StringsAndCommentsDoNotCountAsNesting) {
  TempDir dir;
  const std::string deep_brackets = repeat("[{.", 100);
  // Brackets, braces and dots sit in a comment, inside quoted keys and in every kind of string.
  // Escaped quotes, and up to two quotation marks before a closing triple, must not end a string
  // early, or the text after them would be scanned as structure.
  const std::string text =
      "# " + repeat("[", 200) + "\n"
      "[" + repeat("\"a.b.c\"", 3, ".") + "]\n"
      "\"" + repeat("x.", 100) + "\" = 1\n"
      "[defaults]\n"
      "suite = \"" + deep_brackets + "\\\"" + deep_brackets + "\"  # " + deep_brackets + "\n"
      "provider = '" + deep_brackets + "\\'\n"
      "color = \"\"\"\n" + deep_brackets + "\n\\\"\"\"" + deep_brackets + "\"\"\"\"\"\n"
      "[playground]\n"
      "theme = '''" + deep_brackets + "\n'' " + deep_brackets + "'''''\n"
      "list = [\"]]]\", '[[[', \"\"\"{\"\"\", # ]]]\n  [[1]]]\n";
  auto cfg = load_text(dir, text);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  // The loaded values show where each string ends. In the literal string the backslash is text,
  // and in the multi-line ones the extra quotation marks before the closing three belong to the
  // value.
  EXPECT_EQ(cfg->defaults.suite, deep_brackets + "\"" + deep_brackets);
  EXPECT_EQ(cfg->defaults.provider, deep_brackets + "\\");
  EXPECT_EQ(cfg->defaults.color, deep_brackets + "\n\"\"\"" + deep_brackets + "\"\"");
  EXPECT_EQ(cfg->playground.theme, deep_brackets + "\n'' " + deep_brackets + "''");
}

TEST(ConfigNesting, StringsEndWhereTheReaderEndsThem) {
  // A literal string has no escapes and an empty string opens nothing: what follows the end of
  // a string is structure again and must be screened.
  TempDir dir;
  const std::string deep = repeat("[", 70) + repeat("]", 70);
  // The four texts end in a literal string ending in a backslash, a multi-line literal likewise, a
  // multi-line basic string whose escaped backslash precedes the closing quotes, and an empty
  // string. Each string ends before 70 nested arrays, which must then be refused.
  for (const std::string& text : {"a = ['C:\\', " + deep + "]\n",
                                  "a = '''x\\'''\nb = " + deep + "\n",
                                  "a = \"\"\"x\\\\\"\"\"\nb = " + deep + "\n",
                                  "a = [\"\", " + deep + "]\n"}) {
    auto cfg = load_text(dir, text);
    ASSERT_FALSE(cfg.ok()) << text;
    EXPECT_EQ(cfg.error().message().rfind("TOML parse error: nesting deeper than 64 levels", 0), 0u)
        << text;
  }
}

TEST(ConfigNesting, WrittenDefaultsAndHandEditedFilesStillLoad) {
  TempDir dir;
  auto defaults = load_config(fs::path(QUVAR_TEST_DATA) / "default_config.toml");
  ASSERT_TRUE(defaults.ok()) << defaults.error().message();
  EXPECT_EQ(*defaults, default_config());

  // Spaced headers, dotted keys with quoted segments, floats, date-times with a space, trailing
  // commas, empty inline tables, arrays of tables and CRLF line ends stay within the limit and
  // must load.
  auto edited = load_text(dir,
                          "[ defaults ]  # spaced header\n"
                          "suite = \"pq3\"\n"
                          "defaults2 . x . 'y.z' = 1.5e3\n"
                          "when = 1979-05-27 07:32:00Z\n"
                          "list = [ 1979-05-27 07:32:00Z, { a.b = [ 1, 2, ], c = {} }, ]\n"
                          "[[servers]]\nname = \"a\"\n[[servers]]\nname = \"b\"\n"
                          "[security]\r\nkdf_time = 7\r\n");
  ASSERT_TRUE(edited.ok()) << edited.error().message();
  EXPECT_EQ(edited->defaults.suite, "pq3");
  EXPECT_EQ(edited->security.kdf_time, 7u);
}

TEST(ConfigNesting, MalformedTextKeepsTheReadersError) {
  TempDir dir;
  // Unterminated headers, arrays, inline tables and strings, empty key segments and stray closers
  // all pass the screen. So the reader's own error, without the word nesting, is what gets
  // reported.
  for (const char* text : {"[defaults\n", "a = [1, 2\n", "a = {b = 1\n", "a = \"open\n", "a.=1\n",
                           "= 1\n", "a = }]\n", "a = [}]\n"}) {
    auto cfg = load_text(dir, text);
    ASSERT_FALSE(cfg.ok()) << text;
    EXPECT_EQ(cfg.error().kind(), ConfigFileError::Kind::Toml) << text;
    EXPECT_EQ(cfg.error().message().find("nesting"), std::string::npos) << cfg.error().message();
  }
}

// ---- the read bound ----

TEST(ConfigReadBound, FilesUpToOneMebibyteLoad) {
  TempDir dir;
  const std::string head = "[defaults]\nsuite = \"pq3\"\n#";
  // The head ends in '#', so the filler is one comment line and the whole file is exactly 1048576
  // bytes, the largest size that loads.
  const std::string exact = head + std::string(1048576 - head.size() - 1, 'x') + "\n";
  ASSERT_EQ(exact.size(), 1048576u);
  auto cfg = load_text(dir, exact);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->defaults.suite, "pq3");
}

TEST(ConfigReadBound, LargeAndEndlessFilesAreRefused) {
  TempDir dir;
  // One '#' plus 1048576 bytes is one byte over the bound, and /dev/zero never ends. Both fail as
  // Io errors with the same message.
  write_file(dir / "large.toml", "#" + std::string(1048576, 'x'));
  fs::create_symlink("/dev/zero", dir / "zero.toml");
  for (const char* name : {"large.toml", "zero.toml"}) {
    auto cfg = load_config(dir / name);
    ASSERT_FALSE(cfg.ok()) << name;
    EXPECT_EQ(cfg.error().kind(), ConfigFileError::Kind::Io) << name;
    EXPECT_EQ(cfg.error().message(), "I/O error: file is larger than 1048576 bytes") << name;
  }
}

TEST(ConfigReadBound, DevNullIsTheDefaults) {
  TempDir dir;
  fs::create_symlink("/dev/null", dir / "null.toml");
  // /dev/null reads as empty, both directly and through a symlink, and gives a default-constructed
  // Config.
  for (const fs::path& p : {fs::path("/dev/null"), dir / "null.toml"}) {
    auto cfg = load_config(p);
    ASSERT_TRUE(cfg.ok()) << p << ": " << cfg.error().message();
    EXPECT_EQ(*cfg, Config{}) << p;
  }
}

}  // namespace
}  // namespace quvar::config
