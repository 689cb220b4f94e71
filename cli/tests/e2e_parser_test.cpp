// What the parser prints through the built program: the program name taken from argv[0],
// terminal styles only on a terminal and never with NO_COLOR, and non-UTF-8 argument bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"

namespace {

using ::quvar::testing::shell_quote;
using ::quvar::testing::TempDir;

// out: standard output, or everything when run on a terminal.
using Outcome = ::quvar::testing::ShellResult;

// Runs a shell command line with a clean environment plus `env` ("A=1 B=2"); stderr is
// discarded unless the command line redirects it.
Outcome sh(const std::string& env, const std::string& command) {
  return ::quvar::testing::run_shell_stdout("env -i PATH=/usr/bin:/bin " + env + " /bin/sh -c " +
                                            shell_quote(command));
}

// On a pseudo-terminal (util-linux script); the command's status is passed through.
Outcome on_tty(const std::string& env, const std::string& command) {
  return sh(env, "script -qec " + shell_quote(command) + " /dev/null");
}

bool has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// The program, as a word of a shell line.
const std::string kBin = shell_quote(QUVAR_BIN);

TEST(ParserOutput, ProgramIsNamedAfterArgv0) {
  TempDir dir;
  std::filesystem::create_symlink(QUVAR_BIN, dir / "qv");
  const std::string qv = shell_quote(dir / "qv");
  Outcome err = sh("", qv + " --bogus 2>&1");
  EXPECT_EQ(err.status, 2);
  EXPECT_TRUE(has(err.out, "Usage: qv [OPTIONS] <COMMAND>")) << err.out;
  Outcome help = sh("", qv + " keys --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(has(help.out, "Usage: qv keys [OPTIONS] <COMMAND>")) << help.out;
  // The version line names the command, not the file.
  EXPECT_EQ(sh("", qv + " --version").out, "quvar 1.2.0\nThe quvar developers\n");
}

TEST(ParserOutput, StylesOnlyOnATerminalAndNeverWithNoColor) {
  if (sh("", "command -v script").status != 0) GTEST_SKIP() << "script(1) not installed";
  struct Case {
    std::string env;
    bool styled;
  };
  for (const Case& c : {Case{"", true}, Case{"NO_COLOR=", true}, Case{"NO_COLOR=1", false}}) {
    SCOPED_TRACE(c.env);
    Outcome help = on_tty(c.env, kBin + " keys --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(has(help.out, "Key management")) << help.out;
    EXPECT_EQ(has(help.out, "\x1b[1m\x1b[4mUsage:\x1b[0m"), c.styled) << help.out;
    EXPECT_EQ(has(help.out, "\x1b["), c.styled);

    Outcome error = on_tty(c.env, kBin + " keys --bogus");
    EXPECT_EQ(error.status, 2);
    EXPECT_TRUE(has(error.out, "unexpected argument")) << error.out;
    EXPECT_EQ(has(error.out, "\x1b[1m\x1b[31merror:\x1b[0m"), c.styled) << error.out;
  }
  // Through a pipe: plain text.
  Outcome piped = sh("", kBin + " keys --help");
  EXPECT_FALSE(has(piped.out, "\x1b["));
}

TEST(ParserOutput, NonUtf8ArgumentBytes) {
  // A text value must be UTF-8; the message shows U+FFFD for the bad byte.
  Outcome text = sh("", kBin + " seal -r a.qpub --text \"$(printf \"a\\377\")\" 2>&1");
  EXPECT_EQ(text.status, 2);
  EXPECT_TRUE(has(text.out, "error: invalid value 'a\xEF\xBF\xBD' for '--text <TEXT>': invalid UTF-8"))
      << text.out;
  // An unknown argument made of such bytes is reported, not crashed on.
  Outcome unknown = sh("", kBin + " \"$(printf \"\\055\\055\\377\")\" 2>&1");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(has(unknown.out, "unexpected argument '--\xEF\xBF\xBD' found")) << unknown.out;
}

}  // namespace
