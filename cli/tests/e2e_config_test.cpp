// The config command and the home directory rules, through the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "golden.hpp"
#include "support/colours.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::cli {
namespace {

using quvar::cli::testing::expect_golden;
using quvar::testing::RunOptions;
using quvar::testing::RunResult;

using quvar::testing::kEnd;
using quvar::testing::kGreen;

// Adds two helpers to the shared fixture: the config file inside the fixture's home directory, and
// the contents that config init is expected to write, read from the test data folder.
class ConfigCommand : public quvar::testing::QuvarTest {
 protected:
  std::filesystem::path config_file() const { return quvar_home() / "config.toml"; }
  // This is the reference that the files written by init and set are compared against byte for
  // byte. Later tests edit copies of it by find and replace, so each replaced text must appear in
  // it as written.
  std::string default_file() const {
    return read_file(std::filesystem::path(QUVAR_TEST_DATA) / "default_config.toml");
  }
};

// Each case sets the listed variables, or unsets them where the value is nullopt, then checks the
// printed path. QUVAR_HOME wins and loses a trailing slash. A relative value stays relative. A
// QUVAR_HOME that is not UTF-8 falls back to HOME plus .quvar. An empty HOME gives a bare relative
// .quvar, while an unset or non-UTF-8 HOME gives ./.quvar.
TEST_F(ConfigCommand, PathFollowsTheHomeDirectoryRules) {
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string expected;  // relative to tmp() when not absolute
  } cases[] = {
      {{{"QUVAR_HOME", "/tmp/h"}}, "/tmp/h/config.toml"},
      {{{"QUVAR_HOME", "/tmp/h/"}}, "/tmp/h/config.toml"},
      {{{"QUVAR_HOME", "rel/dir"}}, "rel/dir/config.toml"},
      {{{"QUVAR_HOME", "bad\xff"}, {"HOME", "/Users/a"}}, "/Users/a/.quvar/config.toml"},
      {{{"HOME", "/Users/a"}}, "/Users/a/.quvar/config.toml"},
      {{{"HOME", ""}}, ".quvar/config.toml"},
      {{{"HOME", std::nullopt}}, "./.quvar/config.toml"},
      {{{"HOME", "bad\xfe"}}, "./.quvar/config.toml"},
  };
  for (const auto& c : cases) {
    RunOptions opts;
    opts.env = c.env;
    const RunResult r = run({"config", "path"}, opts);
    // The expected path is streamed into the failure message so that a failing case names itself.
    EXPECT_EQ(r.status, 0) << c.expected;
    EXPECT_EQ(r.out, c.expected + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// --home and --config on the command line change neither the path that config path prints nor
// where config init writes. Init still writes under the fixture home, and no elsewhere folder is
// made.
TEST_F(ConfigCommand, HomeAndConfigOptionsDoNotApply) {
  const RunResult r = run({"--home", "elsewhere", "--config", "x.toml", "config", "path"});
  EXPECT_EQ(r.out, config_file().string() + "\n");
  ASSERT_EQ(run({"config", "init", "--home", "elsewhere"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(config_file()));
  EXPECT_FALSE(std::filesystem::exists(tmp() / "elsewhere"));
}

// The first init writes the default contents with a green confirmation. A second init finds the
// edited file, reports it in plain text and keeps the edit.
TEST_F(ConfigCommand, InitCreatesTheDefaultFileOnce) {
  const RunResult first = run({"config", "init"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, kGreen + "Config created at " + config_file().string() + kEnd + "\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(read_file(config_file()), default_file());
  // The size is pinned as well as the contents, so a change to the test data file itself is caught
  // and not only a mismatch between the two.
  EXPECT_EQ(read_file(config_file()).size(), 280u);
  // 0600 means read and write for the owner only.
  EXPECT_EQ(mode_of(config_file()), 0600u);
  // Only the file: no keys or trust directories.
  EXPECT_FALSE(std::filesystem::exists(quvar_home() / "keys"));
  EXPECT_FALSE(std::filesystem::exists(quvar_home() / "trust"));

  // This gives the file different text, so that the second init can be seen not to overwrite it.
  write_file(config_file(), "[defaults]\nsuite = \"pq3\"\n");
  const RunResult second = run({"config", "init"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "Config already exists at " + config_file().string() + "\n");
  EXPECT_EQ(read_file(config_file()), "[defaults]\nsuite = \"pq3\"\n");
}

// QUVAR_HOME points beneath a regular file, so the home directory cannot be created. The failure
// is one fixed line with status 1 and no operating-system detail.
TEST_F(ConfigCommand, InitFailureIsOneLine) {
  write_file(tmp() / "file", "x");
  RunOptions opts;
  opts.env = {{"QUVAR_HOME", (tmp() / "file/sub").string()}};
  const RunResult r = run({"config", "init"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to initialize config\n");
}

TEST_F(ConfigCommand, ShowDefaultsAsTableAndJson) {
  const RunResult table = run({"config", "show"});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.err, "");
  expect_golden("e2e-config-show.txt", table.out);
  // Output is captured through a non-terminal by default, so the table must hold no escape byte.
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos);  // not a terminal: no colour

  const RunResult json = run({"config", "show", "--json"});
  EXPECT_EQ(json.status, 0);
  expect_golden("e2e-config-show.json", json.out);
  // Reading never creates the file.
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

// The output of a terminal run is the coloured reference. The output of a default run, which is
// not on a terminal, is the plain reference. Every case below must match one of the two exactly.
TEST_F(ConfigCommand, ShowOnATerminalColoursTheLabels) {
  RunOptions tty;
  tty.stdout_tty = true;
  const RunResult coloured = run({"config", "show"}, tty);
  EXPECT_EQ(coloured.status, 0);
  // This checks one label row: the label sits between two escape sequences and is padded to the
  // column width. The header row below stays uncoloured.
  EXPECT_NE(coloured.out.find("│ \x1b[38;5;11mdefaults.suite            \x1b[39m ┆ pq5       │"),
            std::string::npos)
      << coloured.out;
  EXPECT_NE(coloured.out.find("│ Field                      ┆ Value     │"), std::string::npos);

  const std::string plain = run({"config", "show"}).out;
  // Only a terminal and NO_COLOR decide; --color changes nothing.
  struct Case {
    bool terminal;
    std::optional<std::string> no_color;
    std::vector<std::string> options;
    bool colour;
  } cases[] = {
      {true, "1", {}, false},
      {true, "\xff", {}, false},  // any non-empty value, UTF-8 or not
      {true, "", {}, true},
      {true, std::nullopt, {"--color", "never"}, true},
      {false, std::nullopt, {"--color", "always"}, false},
  };
  for (const auto& c : cases) {
    RunOptions opts;
    opts.stdout_tty = c.terminal;
    opts.env = {{"NO_COLOR", c.no_color}};
    std::vector<std::string> args = c.options;
    // The options go before the command name, so --color is parsed as a global option.
    args.insert(args.end(), {"config", "show"});
    const RunResult r = run(args, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.colour ? coloured.out : plain)
        << "terminal=" << c.terminal << " NO_COLOR=" << c.no_color.value_or("<unset>");
  }
}

// The confirmation lines of init and set stay green even with NO_COLOR set, with --color never
// before or after the command, and with stdout not on a terminal.
TEST_F(ConfigCommand, FixedColoursIgnoreNoColorAndTheColorOption) {
  RunOptions opts;
  opts.env = {{"NO_COLOR", "1"}};
  const RunResult init = run({"--color", "never", "config", "init"}, opts);
  EXPECT_EQ(init.out, kGreen + "Config created at " + config_file().string() + kEnd + "\n");
  const RunResult set = run({"config", "set", "playground.theme", "dark", "--color", "never"}, opts);
  EXPECT_EQ(set.out, kGreen + "Set playground.theme = dark" + kEnd + "\n");
}

// The file starts with extra leading bytes. It holds a suite value that config set refuses, an
// unknown key and an unknown table. Show and get still load it and report the values as written.
TEST_F(ConfigCommand, ShowReadsHandEditedFiles) {
  write_file(config_file(),
             "\xEF\xBB\xBF[defaults]\nsuite = \"mte-pq5\"\nunknown = 1\n"
             "[playground]\nport = 9000\n[extra]\nx = 1\n");
  const RunResult r = run({"config", "show", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"suite\": \"mte-pq5\""), std::string::npos);
  EXPECT_NE(r.out.find("\"port\": 9000"), std::string::npos);
  EXPECT_EQ(run({"config", "get", "defaults.suite"}).out, "mte-pq5\n");
}

// Values print as bare text: integers in decimal, booleans as true or false, and strings without
// quotes.
TEST_F(ConfigCommand, GetPrintsValuesAsText) {
  struct Case {
    const char* key;
    const char* out;
  } cases[] = {{"playground.port", "8888\n"},
               {"security.kdf_memory", "65536\n"},
               {"defaults.armor", "false\n"},
               {"playground.open_browser", "true\n"},
               {"playground.host", "127.0.0.1\n"}};
  for (const auto& c : cases) {
    const RunResult r = run({"config", "get", c.key});
    EXPECT_EQ(r.status, 0) << c.key;
    EXPECT_EQ(r.out, c.out) << c.key;
  }
  // Keys are case-sensitive: defaults.Suite is unknown and fails with status 1.
  const RunResult unknown = run({"config", "get", "defaults.Suite"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "error: unknown config key: defaults.Suite\n");
}

// armor holds a string where a boolean is expected, so loading fails. Every get, set and show then
// stops with the same line and empty stdout. This holds even for a key that does not exist, so the
// load error is reported before key lookup. Set never rewrites the file.
TEST_F(ConfigCommand, UnreadableFileFailsGetSetAndShow) {
  write_file(config_file(), "[defaults]\narmor = \"yes\"\n");
  const std::string before = read_file(config_file());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "get", "defaults.suite"},
        {"config", "get", "not.a.key"},
        {"config", "set", "defaults.suite", "pq3"},
        {"config", "show"},
        {"config", "show", "--json"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: failed to load config\n") << args[1];
  }
  EXPECT_EQ(read_file(config_file()), before);
}

TEST_F(ConfigCommand, SetStoresRewritesAndReportsAsTyped) {
  // Set accepts yes for a boolean, echoes it as typed, stores true and leaves the file at 0600.
  const RunResult set = run({"config", "set", "defaults.armor", "yes"});
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.out, kGreen + "Set defaults.armor = yes" + kEnd + "\n");
  EXPECT_EQ(set.err, "");
  EXPECT_EQ(mode_of(config_file()), 0600u);
  EXPECT_EQ(run({"config", "get", "defaults.armor"}).out, "true\n");

  // +0009000 is stored as 9000, and an empty host is stored as an empty string.
  ASSERT_EQ(run({"config", "set", "playground.port", "+0009000"}).status, 0);
  ASSERT_EQ(run({"config", "set", "playground.host", ""}).status, 0);
  ASSERT_EQ(run({"config", "set", "defaults.provider", "mock"}).status, 0);
  // This is 2^63−1, the largest integer TOML can hold, so it is written unchanged.
  ASSERT_EQ(run({"config", "set", "security.max_upload_mb", "9223372036854775807"}).status, 0);
  // The file is written in full, so the expected text is the default file with only the set lines
  // changed.
  std::string expected = default_file();
  auto replace = [&](const std::string& from, const std::string& to) {
    // find must succeed. If `from` is missing, npos is passed to replace, which throws
    // std::out_of_range.
    expected.replace(expected.find(from), from.size(), to);
  };
  replace("armor = false", "armor = true");
  replace("port = 8888", "port = 9000");
  replace("host = \"127.0.0.1\"", "host = \"\"");
  replace("provider = \"auto\"", "provider = \"mock\"");
  replace("max_upload_mb = 128", "max_upload_mb = 9223372036854775807");
  EXPECT_EQ(read_file(config_file()), expected);

  // A hand-ordered file is rewritten in the fixed order, with its mode tightened.
  write_file(config_file(), "[playground]\ntheme = \"dark\"\n[security]\nkdf_time = 5\n");
  ::chmod(config_file().c_str(), 0644);
  // Keys missing from the hand-ordered file come back with their defaults. The kept values
  // kdf_time and theme land in their fixed places, and the mode returns to 0600.
  ASSERT_EQ(run({"config", "set", "defaults.suite", "pq3"}).status, 0);
  expected = default_file();
  replace("suite = \"pq5\"", "suite = \"pq3\"");
  replace("kdf_time = 3", "kdf_time = 5");
  replace("theme = \"gruvbox\"", "theme = \"dark\"");
  EXPECT_EQ(read_file(config_file()), expected);
  EXPECT_EQ(mode_of(config_file()), 0600u);
}

// The file starts hand-written with a comment and mode 0644. After each refused set, both the text
// and the mode must be unchanged, so no refusal rewrites or re-permissions the file.
TEST_F(ConfigCommand, RefusedSetsLeaveTheFileUntouched) {
  write_file(config_file(), "[defaults]\nsuite = \"pq3\"\n# hand-written\n");
  ::chmod(config_file().c_str(), 0644);
  const std::string before = read_file(config_file());
  struct Case {
    const char* key;
    const char* value;
    std::string line;
  } cases[] = {
      {"defaults.suite", "mte-pq5",
       "error: failed to set 'defaults.suite': invalid config value for defaults.suite: must be one of: pq3, pq5, pq5-slh\n"},
      {"defaults.suite", "PQ5",
       "error: failed to set 'defaults.suite': invalid config value for defaults.suite: must be one of: pq3, pq5, pq5-slh\n"},
      {"defaults.provider", "oqs",
       "error: failed to set 'defaults.provider': invalid config value for defaults.provider: must be one of: auto, liboqs, mock\n"},
      {"defaults.color", "sometimes",
       "error: failed to set 'defaults.color': invalid config value for defaults.color: must be one of: auto, always, never\n"},
      {"playground.theme", "blue",
       "error: failed to set 'playground.theme': invalid config value for playground.theme: must be one of: gruvbox, dark, light\n"},
      {"defaults.armor", "Yes",
       "error: failed to set 'defaults.armor': invalid config value for defaults.armor: must be \"true\" or \"false\"\n"},
      {"playground.port", "65536",
       "error: failed to set 'playground.port': invalid config value for playground.port: number too large to fit in target type\n"},
      {"playground.port", "-1",
       "error: failed to set 'playground.port': invalid config value for playground.port: invalid digit found in string\n"},
      {"security.kdf_time", "",
       "error: failed to set 'security.kdf_time': invalid config value for security.kdf_time: cannot parse integer from empty string\n"},
      {"defaults", "pq5", "error: failed to set 'defaults': unknown config key: defaults\n"},
      {"security.max_upload_mb", "9223372036854775808", "error: failed to save config\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run({"config", "set", c.key, c.value});
    EXPECT_EQ(r.status, 1) << c.key << "=" << c.value;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(read_file(config_file()), before) << c.key << "=" << c.value;
    EXPECT_EQ(mode_of(config_file()), 0644u);
  }
}

// An invalid value or an unknown key is refused before any directory is made, so not even the home
// folder appears.
TEST_F(ConfigCommand, RefusedSetOnAMissingFileCreatesNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "set", "defaults.suite", "mte-pq5"},
        {"config", "set", "nope", "1"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << args[2];
    EXPECT_FALSE(std::filesystem::exists(quvar_home())) << args[2];
  }
  // Accepted, but not writable as TOML: no file appears.
  const RunResult huge = run({"config", "set", "security.max_upload_mb", "18446744073709551615"});
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.err, "error: failed to save config\n");
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

// Set creates the whole missing a/b/c chain and writes the file at 0600. Get with the same
// environment reads the value back.
TEST_F(ConfigCommand, SetCreatesAMissingFileAndItsDirectories) {
  RunOptions opts;
  opts.env = {{"QUVAR_HOME", (tmp() / "a/b/c").string()}};
  const RunResult r = run({"config", "set", "security.kdf_threads", "1"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto file = tmp() / "a/b/c/config.toml";
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(run({"config", "get", "security.kdf_threads"}, opts).out, "1\n");
}

TEST_F(ConfigCommand, HostileFilesAreRefusedInOneLineWithoutACrash) {
  // This builds a key of 50000 parts joined by dots, to nest tables far deeper than any real file.
  std::string dotted = "a";
  for (int i = 1; i < 50000; ++i) dotted += ".a";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    // The nesting cases fail with the bare load line. The links point to devices that never end,
    // so they are refused before reading, and the line gives the path and the size limit.
    bool refused_unread;  // then the line names the file and why
  } cases[] = {
      {"deep dotted key", [&](const auto& p) { write_file(p, dotted + " = 1\n"); }, false},
      {"deep table header", [&](const auto& p) { write_file(p, "[" + dotted + "]\n"); }, false},
      {"link to /dev/zero",
       [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, true},
      {"link to /dev/urandom",
       [](const auto& p) { std::filesystem::create_symlink("/dev/urandom", p); }, true},
  };
  for (const auto& c : cases) {
    // The home directory is created and any earlier link or file is removed, so each case starts
    // alone.
    std::filesystem::create_directories(quvar_home());
    std::filesystem::remove(config_file());
    c.make(config_file());
    const std::string too_large = ": file is larger than 1048576 bytes";
    // For a refused link, the detail is ": <path>: file is larger than 1048576 bytes". For a
    // nesting failure it is empty, so the line is bare.
    const std::string why = c.refused_unread ? ": " + config_file().string() + too_large : "";
    const RunResult show = run({"config", "show"});
    EXPECT_EQ(show.status, 1) << c.name;
    EXPECT_EQ(show.out, "") << c.name;
    EXPECT_EQ(show.err, "error: failed to load config" + why + "\n") << c.name;

    // trust list loads through the run context, which words the same failure as "failed to load
    // QuvAr config".
    const RunResult list = run({"trust", "list"});
    EXPECT_EQ(list.status, 1) << c.name;
    EXPECT_EQ(list.err, "error: failed to load QuvAr config" + why + "\n") << c.name;

    // The rename moves the link itself, so --config can name it by a relative path. The message
    // then shows that name as given, followed only by the size reason.
    std::filesystem::rename(config_file(), tmp() / "other.toml");
    const RunResult named = run({"--config", "other.toml", "trust", "list"});
    EXPECT_EQ(named.status, 1) << c.name;
    EXPECT_EQ(named.err, std::string("error: failed to load config from other.toml") +
                             (c.refused_unread ? too_large : "") + "\n")
        << c.name;
    std::filesystem::remove(tmp() / "other.toml");
  }
}

}  // namespace
}  // namespace quvar::cli
