// The init command through the built program: the home layout, its modes, the default
// configuration, --force with its backup, and the home directory taken from the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/quvar_fixture.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using quvar::testing::RunOptions;
using quvar::testing::RunResult;

// green, cyan and yellow wrap text in an ANSI foreground colour code and the default-foreground
// reset plus a newline, so expected output matches coloured lines byte for byte; green("ok") gives
// ESC[32m, ok, ESC[39m, "\n".
std::string green(const std::string& s) {
  return "\x1b[32m" + s + "\x1b[39m\n";
}
std::string cyan(const std::string& s) {
  return "\x1b[36m" + s + "\x1b[39m\n";
}
std::string yellow(const std::string& s) {
  return "\x1b[33m" + s + "\x1b[39m\n";
}

class InitCommand : public quvar::testing::QuvarTest {
 protected:
  fs::path config_file() const { return quvar_home() / "config.toml"; }
  // The reference default configuration; expect_layout compares the written config.toml with it
  // byte for byte.
  static std::string default_file() {
    return read_file(fs::path(QUVAR_TEST_DATA) / "default_config.toml");
  }
  // The three path lines every successful init ends with.
  static std::string path_lines(const fs::path& home) {
    return cyan("  Config:     " + (home / "config.toml").string()) +
           cyan("  Keys dir:   " + (home / "keys").string()) +
           cyan("  Trust dir:  " + (home / "trust").string());
  }
  // The whole stdout of a successful init: one green headline, then the three cyan path lines.
  static std::string initialized(const fs::path& home) {
    return green("QuvAr initialized at " + home.string()) + path_lines(home);
  }
  // EXPECT rather than ASSERT, so every wrong mode is reported in one run; callers pass the
  // absolute home.
  void expect_layout(const fs::path& home) const {
    EXPECT_EQ(mode_of(home), 0700u);
    EXPECT_EQ(mode_of(home / "keys"), 0700u);
    EXPECT_EQ(mode_of(home / "trust"), 0755u);
    EXPECT_EQ(mode_of(home / "config.toml"), 0600u);
    EXPECT_EQ(read_file(home / "config.toml"), default_file());
  }
};

TEST_F(InitCommand, CreatesTheHomeLayoutWithItsModes) {
  const RunResult r = run({"init"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, initialized(quvar_home()));
  EXPECT_EQ(r.err, "");
  expect_layout(quvar_home());
  EXPECT_FALSE(fs::exists(quvar_home() / "config.toml.bak"));
}

TEST_F(InitCommand, HomeComesFromTheEnvironmentOnly) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    fs::path expected_home;  // relative to tmp() when not absolute
  } cases[] = {
      {{"init"}, {{"QUVAR_HOME", (tmp() / "qh").string()}}, tmp() / "qh"},
      // Missing parents are made too.
      {{"init"}, {{"QUVAR_HOME", (tmp() / "a/b/c").string()}}, tmp() / "a/b/c"},
      {{"init"}, {{"QUVAR_HOME", "rel"}}, "rel"},
      {{"--home", "elsewhere", "--config", "x.toml", "init"}, {}, user_home() / ".quvar"},
      {{"init", "--home", "elsewhere"}, {{"QUVAR_HOME", (tmp() / "q2").string()}}, tmp() / "q2"},
  };
  // The fourth case proves --home and --config are ignored: with no QUVAR_HOME the home falls back
  // to user_home()/.quvar.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_home.string());
    RunOptions opts;
    opts.env = c.env;
    const RunResult r = run(c.args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    // Output echoes the home exactly as given, so "rel" is printed relative while the files land
    // under the run's working directory, tmp().
    EXPECT_EQ(r.out, initialized(c.expected_home));
    // std::filesystem's operator/ returns an absolute right side unchanged, so this is tmp()/rel
    // for "rel" and the given path otherwise.
    expect_layout(tmp() / c.expected_home);
    // Removed so the next case starts with no home and its layout is checked afresh.
    fs::remove_all(tmp() / c.expected_home);
  }
  // Neither the ignored --home value nor the --config value may have created anything.
  EXPECT_FALSE(fs::exists(tmp() / "elsewhere"));
  EXPECT_FALSE(fs::exists(tmp() / "x.toml"));
}

TEST_F(InitCommand, SecondRunWithoutForceOnlyWarns) {
  ASSERT_EQ(run({"init"}).status, 0);
  write_file(config_file(), "[defaults]\nsuite = \"pq3\"\n");
  // Nothing is touched on the second run, not even the modes.
  fs::permissions(quvar_home() / "keys", fs::perms(0755));
  const RunResult r = run({"init"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, yellow("Config already exists at " + config_file().string() +
                          ". Use --force to reinitialize."));
  EXPECT_EQ(read_file(config_file()), "[defaults]\nsuite = \"pq3\"\n");
  EXPECT_EQ(mode_of(quvar_home() / "keys"), 0755u);
  EXPECT_FALSE(fs::exists(quvar_home() / "config.toml.bak"));
}

TEST_F(InitCommand, ForceBacksUpTheOldConfigAndWritesTheDefaults) {
  const std::string changed = "[defaults]\nsuite = \"pq3\"\n";
  // Long flag after and before the subcommand, and the short -f form.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init", "--force"}, {"--force", "init"}, {"-f", "init"}}) {
    SCOPED_TRACE(args[0]);
    // Each iteration starts from a fresh home, because the end of the loop removes it.
    ASSERT_EQ(run({"init"}).status, 0);
    write_file(config_file(), changed);
    ::chmod(config_file().c_str(), 0640);
    // An older backup is replaced.
    write_file(quvar_home() / "config.toml.bak", "old backup");
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              cyan("Backed up existing config to " + (quvar_home() / "config.toml.bak").string()) +
                  initialized(quvar_home()));
    EXPECT_EQ(read_file(quvar_home() / "config.toml.bak"), changed);
    // The backup keeps the old file's 0640 mode, while expect_layout checks that the new config
    // gets 0600.
    EXPECT_EQ(mode_of(quvar_home() / "config.toml.bak"), 0640u);
    expect_layout(quvar_home());
    fs::remove_all(quvar_home());
  }
}

TEST_F(InitCommand, ForceWithoutConfigMakesNoBackup) {
  const RunResult r = run({"init", "--force"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, initialized(quvar_home()));
  expect_layout(quvar_home());
  EXPECT_FALSE(fs::exists(quvar_home() / "config.toml.bak"));
}

// A home that already exists with wrong modes and a key file: init resets the modes and adds the
// config without touching keys/a.qkey.
TEST_F(InitCommand, RepairsTheModesOfAnExistingHome) {
  fs::create_directories(quvar_home() / "keys");
  fs::create_directories(quvar_home() / "trust");
  write_file(quvar_home() / "keys" / "a.qkey", "kept");
  fs::permissions(quvar_home(), fs::perms(0755));
  fs::permissions(quvar_home() / "keys", fs::perms(0755));
  fs::permissions(quvar_home() / "trust", fs::perms(0700));
  const RunResult r = run({"init"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, initialized(quvar_home()));
  expect_layout(quvar_home());
  EXPECT_EQ(read_file(quvar_home() / "keys" / "a.qkey"), "kept");
}

TEST_F(InitCommand, FailuresShowTheSystemErrorAndKeepEarlierSteps) {
  // The home directory is a file.
  write_file(tmp() / "plain", "x");
  RunOptions opts;
  opts.env = {{"QUVAR_HOME", (tmp() / "plain").string()}};
  // QUVAR_HOME names a regular file, so creating the layout fails and the errno text and number
  // (20) are printed.
  RunResult r = run({"init"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: Not a directory (os error 20)\n");

  // The backup cannot be written: the directories and modes are done, the config is kept.
  fs::create_directories(quvar_home() / "config.toml.bak" / "x");
  write_file(config_file(), "mine");
  r = run({"init", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: Is a directory (os error 21)\n");
  EXPECT_EQ(read_file(config_file()), "mine");
  // The modes are already repaired although the run failed, so directories and modes are handled
  // before the backup and the config write.
  EXPECT_EQ(mode_of(quvar_home()), 0700u);
  EXPECT_EQ(mode_of(quvar_home() / "keys"), 0700u);
  EXPECT_EQ(mode_of(quvar_home() / "trust"), 0755u);
}

}  // namespace
}  // namespace quvar::cli
