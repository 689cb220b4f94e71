// The command tree through the built program: every help page the user asks for is the
// pinned one, however it is asked for, and command lines the tree refuses end with status 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "golden.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::cli {
namespace {

using quvar::testing::RunResult;

// Adds nothing to the base fixture; it gives these tests their own suite name.
class CommandTreeE2E : public quvar::testing::QuvarTest {};

TEST_F(CommandTreeE2E, HelpPagesAreThePinnedOnesOnStandardOutput) {
  // Twelve pages, each checked three ways, so thirty-six runs in all.
  const std::vector<std::vector<std::string>> pages = {
      {"keys"},           {"keys", "generate"}, {"encrypt", "text"}, {"encrypt", "file"},
      {"decrypt", "text"}, {"decrypt", "file"}, {"sign"},           {"container", "inspect"},
      {"tau", "generate"}, {"playground"},      {"bench"},          {"mte"},
  };
  for (const auto& path : pages) {
    const std::string expected = testing::pinned_help(path);
    // An empty pinned text would let a blank output pass, so a missing page fails here first.
    ASSERT_FALSE(expected.empty()) << path.back();
    // The same page asked for with -h, with --help, and with the help command followed by the
    // path.
    std::vector<std::string> dash_h = path, long_help = path, help_cmd = {"help"};
    dash_h.push_back("-h");
    long_help.push_back("--help");
    help_cmd.insert(help_cmd.end(), path.begin(), path.end());
    for (const auto& args : {dash_h, long_help, help_cmd}) {
      const RunResult r = run(args);
      std::string shown;
      // The argument line joined with spaces, only to label a failing expectation.
      for (const auto& a : args) shown += a + " ";
      EXPECT_EQ(r.status, 0) << shown;
      EXPECT_EQ(r.err, "") << shown;
      EXPECT_EQ(r.out, expected) << shown;
    }
  }
  // The help command one level down.
  const RunResult nested = run({"keys", "help", "generate"});
  EXPECT_EQ(nested.status, 0);
  EXPECT_EQ(nested.out, testing::pinned_help({"keys", "generate"}));
}

// A value from QUVAR_HOME, QUVAR_CONFIG or QUVAR_PROVIDER counts as an argument, so a bare
// command holding subcommands is then a missing subcommand instead of its help page.
TEST_F(CommandTreeE2E, BareCommandWithAnEnvironmentFallbackIsAMissingSubcommand) {
  // Three variables times ten commands, aliases enc and dec included: thirty runs.
  for (const char* var : {"QUVAR_HOME", "QUVAR_CONFIG", "QUVAR_PROVIDER"}) {
    for (const char* cmd : {"keys", "cert", "encrypt", "enc", "decrypt", "dec", "container",
                            "config", "trust", "tau"}) {
      quvar::testing::RunOptions opts;
      opts.env = {{var, (tmp() / "elsewhere").string()}};
      const RunResult r = run({cmd}, opts);
      SCOPED_TRACE(std::string(var) + " " + cmd);
      // Status 2 marks a command line the tree refuses, apart from the 1 used for runtime errors.
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      // rfind from position 0 returns 0 only when stderr begins with this line.
      EXPECT_EQ(r.err.rfind("error: 'quvar " + std::string(cmd) +
                                "' requires a subcommand but one was not provided\n",
                            0),
                0u)
          << r.err;
      // The usage line for the command must follow somewhere later on stderr.
      EXPECT_NE(r.err.find("\nUsage: quvar " + std::string(cmd) + " [OPTIONS] <COMMAND>\n"),
                std::string::npos);
    }
  }
}

// Each argument line is refused with status 2, nothing on stdout, and stderr holding the fragment
// that names what is wrong.
TEST_F(CommandTreeE2E, RefusalsNameTheOffendingArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {{"decrypt", "text", "-k", "a.qkey", "-i", "m.quvar", "-o", "out.txt"},
       "error: unexpected argument '-o' found"},
      {{"encrypt", "file", "-r", "alice.qpub"},
       "error: the following required arguments were not provided:\n  --input <INPUT>"},
      {{"sign", "-k", "a.qkey"},
       "error: the following required arguments were not provided:\n  --input <sign_input>"},
      {{"keys", "export"}, "<KEY_ID_OR_SUBJECT>"},
      {{"config", "set", "defaults.suite", "pq3", "extra"},
       "error: unexpected argument 'extra' found"},
      {{"keygen", "--kdf-time", "x"},
       "error: invalid value 'x' for '--kdf-time <KDF_TIME>': invalid digit found in string"},
  };
  // The label is the first argument only, so the two refusals under the same command share a
  // label.
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args.front();
    EXPECT_EQ(r.out, "") << c.args.front();
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace quvar::cli
