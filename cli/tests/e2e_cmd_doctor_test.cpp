// doctor through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/quvar_fixture.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;

// Row verdict marks, compared byte for byte with the program's styled output.
const std::string kOk = "\x1b[1m\x1b[32m[OK]\x1b[39m\x1b[0m";
const std::string kFail = "\x1b[1m\x1b[31m[FAIL]\x1b[39m\x1b[0m";
const std::string kHeading =
    "\x1b[33m\x1b[1mQuvAr Doctor \xe2\x80\x94 System Health Check\x1b[0m\x1b[39m\n\n";
// Only the config and home rows carry a hint when they fail.
const std::string kConfigHint =
    "  hint: run `quvar config init` to create a default configuration\n";
const std::string kHomeHint = "  hint: run `quvar init` to create the home directory\n";
const std::string kAllPassed = "\n\x1b[32mAll critical checks passed.\x1b[39m\n";
const std::string kSomeFailed = "\x1b[31mSome checks failed. See above for details.\x1b[39m\n";

// The rows that do not depend on the home directory, as they read on this machine.
const std::string kMachineRows =
    kOk + " Version                        quvar 1.2.0\n" + kOk +
    " OS/Arch                        linux/x86_64\n" + kOk +
    " PQC Provider                   available\n" + kOk + " CSPRNG                         OK\n" +
    kOk + " KEM self-test                  passed\n" + kOk +
    " Sig self-test                  passed\n" + kOk + " AEAD self-test                 passed\n";

std::string row(const std::string& mark, const std::string& label, const std::string& value) {
  // Labels are padded to 30 columns: "Keys directory" has 14 characters, so 16 spaces follow it,
  // then the separating space and the value.
  return mark + " " + label + std::string(30 - label.size(), ' ') + " " + value + "\n";
}

class DoctorTest : public QuvarTest {
 protected:
  // The home's four entries as rows, each on the stream its verdict sends it to.
  struct Streams {
    std::string out, err;
  };
  // Passing rows go to out, and failing rows, each followed by its hint if it has one, go to err;
  // both keep the order config, home, keys, trust.
  static Streams home_rows(const fs::path& home, bool config, bool home_ok, bool keys, bool trust) {
    Streams s;
    auto add = [&](bool ok, const std::string& label, const fs::path& p, const std::string& hint) {
      (ok ? s.out : s.err) += row(ok ? kOk : kFail, label, p.string());
      if (!ok) s.err += hint;
    };
    add(config, "Config file", home / "config.toml", kConfigHint);
    add(home_ok, "QuvAr home", home, kHomeHint);
    add(keys, "Keys directory", home / "keys", "");
    add(trust, "Trust directory", home / "trust", "");
    return s;
  }
};

TEST_F(DoctorTest, WithoutAHomeDirectoryTheCriticalHomeCheckFails) {
  // With no home, all four home rows fail; status 1 comes with an empty line in place of the
  // passed note on stdout and the failure note on stderr.
  const RunResult r = run({"doctor"});
  EXPECT_EQ(r.status, 1);
  const Streams rows = home_rows(quvar_home(), false, false, false, false);
  EXPECT_EQ(r.out, kHeading + kMachineRows + rows.out + "\n");
  EXPECT_EQ(r.err, rows.err + kSomeFailed);
}

TEST_F(DoctorTest, MissingConfigKeysOrTrustOnlyShowFailingRows) {
  struct Case {
    bool config, keys, trust;
  };
  // The home itself exists in every case, so its row passes and the status stays 0 whatever else
  // is missing.
  for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false},
                        Case{false, true, true}}) {
    SCOPED_TRACE(::testing::Message() << c.config << c.keys << c.trust);
    // The home is rebuilt from nothing for each case, so entries from an earlier case do not carry
    // over.
    fs::remove_all(quvar_home());
    fs::create_directories(quvar_home());
    if (c.config) write_file(quvar_home() / "config.toml", "");
    if (c.keys) fs::create_directory(quvar_home() / "keys");
    if (c.trust) fs::create_directory(quvar_home() / "trust");
    const RunResult r = run({"doctor"});
    EXPECT_EQ(r.status, 0);
    const Streams rows = home_rows(quvar_home(), c.config, true, c.keys, c.trust);
    EXPECT_EQ(r.out, kHeading + kMachineRows + rows.out + kAllPassed);
    EXPECT_EQ(r.err, rows.err);
  }
}

TEST_F(DoctorTest, AnyEntryOfTheRightNamePasses) {
  // A regular file named keys, a directory named config.toml, a link to a directory.
  fs::create_directories(quvar_home() / "config.toml");
  write_file(quvar_home() / "keys", "not a directory");
  fs::create_directory(tmp() / "elsewhere");
  fs::create_directory_symlink(tmp() / "elsewhere", quvar_home() / "trust");
  // Only the presence of a name is checked: a file named keys, a directory named config.toml and a
  // link to a directory all pass.
  RunResult r = run({"doctor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kHeading + kMachineRows + home_rows(quvar_home(), true, true, true, true).out +
                       kAllPassed);

  // A dangling link has no metadata.
  fs::remove(quvar_home() / "trust");
  // gone is never created, so the link dangles; the trust row fails on stderr, yet the status
  // stays 0.
  fs::create_directory_symlink(tmp() / "gone", quvar_home() / "trust");
  r = run({"doctor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, row(kFail, "Trust directory", (quvar_home() / "trust").string()));
}

TEST_F(DoctorTest, ChecksTheEnvironmentsHomeAndIgnoresHomeConfigAndJsonOptions) {
  const fs::path env_home = tmp() / "env-home";
  fs::create_directories(env_home / "keys");
  fs::create_directories(env_home / "trust");
  write_file(env_home / "config.toml", "");
  write_file(tmp() / "bad.toml", "not = [toml");
  const std::string expected =
      kHeading + kMachineRows + home_rows(env_home, true, true, true, true).out + kAllPassed;
  // QUVAR_HOME wins over --home, the broken --config and unknown --provider are never read, and
  // --json before or after the command leaves the text report unchanged.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"doctor"},
        {"--home", (tmp() / "other").string(), "doctor"},
        {"doctor", "--config", "bad.toml", "--provider", "nonsense"},
        {"--json", "doctor"},
        {"doctor", "--json"}}) {
    SCOPED_TRACE(args.front());
    RunOptions opts;
    opts.env = {{"QUVAR_HOME", env_home.string()}};
    const RunResult r = run(args, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
  }
  // The directory named by --home is not created either.
  EXPECT_FALSE(fs::exists(tmp() / "other"));
}

TEST_F(DoctorTest, HomeComesFromTheEnvironment) {
  // QUVAR_HOME counts only when set and valid UTF-8; else .quvar under HOME.
  const fs::path bad_home = tmp() / "h";
  const std::string bad_home_text = bad_home.string();
  fs::create_directories(bad_home / ".quvar" / "keys");
  write_file(bad_home / ".quvar" / "config.toml", "");
  struct Case {
    std::optional<std::string> quvar_home;
  };
  // An unset QUVAR_HOME and one that is not valid UTF-8 both fall back to HOME/.quvar.
  for (const Case& c : {Case{std::nullopt}, Case{(tmp() / "q\xfe").string()}}) {
    SCOPED_TRACE(c.quvar_home.value_or("(unset)"));
    RunOptions opts;
    opts.env = {{"HOME", bad_home.string()}, {"QUVAR_HOME", c.quvar_home}};
    const RunResult r = run({"doctor"}, opts);
    EXPECT_EQ(r.status, 0);
    const std::string home = bad_home_text + "/.quvar";
    EXPECT_EQ(r.out, kHeading + kMachineRows + row(kOk, "Config file", home + "/config.toml") +
                         row(kOk, "QuvAr home", home) + row(kOk, "Keys directory", home + "/keys") +
                         kAllPassed);
    // The fallback home has no trust directory, so that row alone fails, on stderr.
    EXPECT_EQ(r.err, row(kFail, "Trust directory", home + "/trust"));
  }
}

}  // namespace
}  // namespace quvar::testing
