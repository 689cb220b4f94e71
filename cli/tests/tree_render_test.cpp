// Completions and man pages of the real command tree: every script parses, bash answers
// for the real commands, and every page the man command writes renders without warnings.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "quvar/cli/parser.hpp"
#include "quvar/cli/root.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/run_shell.hpp"
#include "support/shell_offers.hpp"
#include "support/temp_dir.hpp"

namespace quvar::cli {
namespace {

using ::quvar::testing::Child;
using ::quvar::testing::ChildOptions;
using ::quvar::testing::ChildRun;
using ::quvar::testing::fish_quote;
using ::quvar::testing::have_program;
using ::quvar::testing::run_shell;
using ::quvar::testing::Session;
using ::quvar::testing::shell_quote;
using ::quvar::testing::ShellResult;
using ::quvar::testing::Stderr;
using ::quvar::testing::Stdin;
using ::quvar::testing::TempDir;
using ::quvar::testing::write_file;

// Clears the three QUVAR_* variables once for the whole suite, before any test builds the tree.
class RealTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* v : {"QUVAR_HOME", "QUVAR_CONFIG", "QUVAR_PROVIDER"}) ::unsetenv(v);
  }
  // The real bash script as quvar.bash, beside a folder work/ of names a shell would split,
  // quote or expand, and one that shares a prefix with them.
  void write_bash_script_and_awkward_names() {
    // The completion script for the built root, rendered for bash under the program name quvar.
    write_file(dir_ / "quvar.bash", render_completion(build_cli_command(), Shell::Bash, "quvar"));
    std::filesystem::create_directory(dir_ / "work");
    // These names have a space, a quote, a glob star and a dollar sign, and "starfish.txt" shares
    // the "star" prefix with "star*.txt".
    for (const char* name :
         {"my report.txt", "it's mine.txt", "star*.txt", "starfish.txt", "$x.txt"})
      write_file(dir_ / "work" / name, "");
  }
  TempDir dir_;
};

TEST_F(RealTree, BashCompletesTheRealCommands) {
  write_bash_script_and_awkward_names();
  // `bash -n` only parses the script, which catches syntax errors before any case runs.
  ASSERT_EQ(run_shell("bash -n " + shell_quote(dir_ / "quvar.bash")).status, 0);
  struct Case {
    std::vector<std::string> words;
    std::string expected;  // each candidate as one bash word (printf %q), sorted
  };
  const Case cases[] = {
      {{"quvar", "se"}, "seal self-test "},
      {{"quvar", "keys", "unl"}, "unlock-test "},
      {{"quvar", "encrypt", "text", "--suite", "pq5"}, "pq5 pq5-slh "},
      {{"quvar", "--suite", "pq3", "bench", "--it"}, "--iterations "},
      {{"quvar", "init", "--f"}, "--force "},
      {{"quvar", "init", "-f"}, ""},  // init owns force: no -f there
      {{"quvar", "decrypt", "text", "--ver"}, "--verbose --verify-sender "},
      {{"quvar", "tau", ""}, "--color --compat --config --debug --force --help --home "
                             "--insecure-allow-mock --json --no-progress --provider --quiet "
                             "--strict --suite --verbose --yes -f -h -q -v -y generate help "
                             "inspect "},
      // File names come whole, each once.
      {{"quvar", "armor", "my"}, "my\\ report.txt "},
      {{"quvar", "armor", "it"}, "it\\'s\\ mine.txt "},
      {{"quvar", "armor", "star"}, "star\\*.txt starfish.txt "},
      {{"quvar", "encrypt", "file", "-i", "my"}, "my\\ report.txt "},
      {{"quvar", "sign", "--input", "$"}, "\\$x.txt "},
  };
  for (const Case& c : cases) {
    // Runs from work/ so file names come from there. The typed words go into COMP_WORDS and the
    // last index into COMP_CWORD, for example 1 for {quvar, se}. Each COMPREPLY entry is printed
    // with %q, sorted bytewise and joined with spaces, hence the trailing space in each expected
    // string.
    std::string script =
        "cd " + shell_quote(dir_ / "work") + " && source ../quvar.bash && COMP_WORDS=(";
    std::string typed;
    for (const std::string& w : c.words) {
      script += shell_quote(w) + " ";
      typed += w + " ";
    }
    SCOPED_TRACE(typed);
    script += "); COMP_CWORD=" + std::to_string(c.words.size() - 1) +
              "; _quvar; for c in \"${COMPREPLY[@]}\"; do printf '%q\\n' \"$c\"; done | "
              "LC_ALL=C sort | tr '\\n' ' '";
    // The script is run from a file by bash, so it needs no further layer of quoting.
    write_file(dir_ / "run.sh", script);
    ShellResult r = run_shell("bash " + shell_quote(dir_ / "run.sh"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.expected);
  }
}

// Chosen with TAB in an interactive bash, a file name lands on the line quoted as one word,
// however the user began it.
TEST_F(RealTree, BashPutsAChosenFileNameOnTheLineWhole) {
  // Each line ends in TAB then a newline: TAB completes the partial word, and the newline runs the
  // command. The partial words begin bare, escaped, inside an open double quote or inside an open
  // single quote.
  write_bash_script_and_awkward_names();
  // quvar here shows the words the shell hands it, one line per command.
  Child bash("/bin/bash", {"--norc", "--noprofile", "-i"},
             ChildOptions{.env = {{"HOME", (dir_ / "work").string()},
                                  {"PS1", "ready> "},
                                  {"TERM", "dumb"},
                                  {"INPUTRC", "/dev/null"},
                                  {"HISTFILE", ""}},
                          .cwd = dir_ / "work",
                          .session = Session::Terminal,
                          .stdin_from = Stdin::Terminal,
                          .stderr_to = Stderr::Terminal,
                          .timeout = std::chrono::seconds(60)});
  // The first line redefines quvar as a function that prints each argument it receives in angle
  // brackets, one command per output line.
  const std::string lines[] = {
      "source " + shell_quote(dir_ / "quvar.bash") + "; quvar() { printf '<%s>' \"$@\"; echo; }\n",
      "quvar armor my\t\n",
      "quvar armor it\t\n",
      "quvar armor star\\*\t\n",
      "quvar encrypt file -i my\t\n",
      "quvar encrypt file --input=\"it\t\n",
      "quvar sign -i 'my\t\n",
      "quvar sign -i \\$\t\n",
      "exit\n",
  };
  for (const std::string& line : lines) {
    // Waits for the prompt before each line, so keystrokes are not typed ahead of the shell.
    ASSERT_TRUE(bash.expect("ready> ", std::chrono::seconds(30))) << bash.terminal();
    bash.type(line);
  }
  const ChildRun run = bash.finish();
  // Each completed file name arrives as exactly one argument, with its quote, star, space or
  // dollar sign intact.
  EXPECT_EQ(run.result.out,
            "<armor><my report.txt>\n"
            "<armor><it's mine.txt>\n"
            "<armor><star*.txt>\n"
            "<encrypt><file><-i><my report.txt>\n"
            "<encrypt><file><--input=it's mine.txt>\n"
            "<sign><-i><my report.txt>\n"
            "<sign><-i><$x.txt>\n")
      << run.terminal;
}

// What fish and zsh offer for a command line, from the real tree's scripts: both walk the
// typed command path (skipping option values) the same way the bash script does.
class RealTreeShells : public RealTree {
 protected:
  // Two files, one .qkey and one .txt, serve as file candidates; the fish and zsh scripts are
  // rendered from the same root.
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "work");
    write_file(dir_ / "work" / "a.qkey", "");
    write_file(dir_ / "work" / "b.txt", "");
    const Command root = build_cli_command();
    write_file(dir_ / "quvar.fish", render_completion(root, Shell::Fish, "quvar"));
    write_file(dir_ / "_quvar", render_completion(root, Shell::Zsh, "quvar"));
  }

  std::string fish_offers(const std::string& line) {
    return ::quvar::testing::fish_offers(dir_.path(), dir_ / "work",
                                         "source " + fish_quote(dir_ / "quvar.fish"), line);
  }

  // Takes all lines in one session and returns one offer string per line, in the same order.
  std::vector<std::string> zsh_offers(const std::vector<std::string>& lines) {
    return ::quvar::testing::zsh_offers(dir_.path(), dir_.path(), dir_ / "work", lines);
  }
};

struct Offer {
  std::string line;
  std::string expected;
};

// The global options plus init's own --force, with no -f.
const std::string kInitOptions =
    "--color --compat --config --debug --force --help --home --insecure-allow-mock --json "
    "--no-progress --provider --quiet --strict --suite --verbose --yes -h -q -v -y ";

// Shared by the fish and zsh tests. Each expected string is the sorted candidates, each followed
// by a space.
const Offer kOffers[] = {
    {"quvar keys gen", "generate "},
    {"quvar --home x ke", "keygen keys "},  // the value of --home is not a command
    {"quvar -q tau gen", "generate "},
    {"quvar --suite pq3 bench --it", "--iterations "},
    {"quvar encrypt text --suite ", "mte-pq5 pq3 pq5 pq5-slh "},
    {"quvar decrypt text --ver", "--verbose --verify-sender "},
    {"quvar init -", kInitOptions},  // init owns --force: no -f there
    {"quvar sign -k ", "a.qkey b.txt "},
    {"quvar tau inspect ", "a.qkey b.txt "},
    {"quvar enc ", "file help stream text "},
};

TEST_F(RealTreeShells, FishCompletesTheRealCommands) {
  if (!have_program("fish")) GTEST_SKIP() << "fish not installed";
  for (const Offer& o : kOffers) {
    SCOPED_TRACE(o.line);
    EXPECT_EQ(fish_offers(o.line), o.expected);
  }
  // No file names where the command takes none.
  for (const char* line : {"quvar doctor ", "quvar completions ", "quvar trust remove "}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(fish_offers(line), "");
  }
}

TEST_F(RealTreeShells, ZshCompletesTheRealCommands) {
  // The zsh test needs the zpty module as well as zsh itself.
  if (!have_program("zsh") || run_shell("zsh -fc 'zmodload zsh/zpty'").status != 0)
    GTEST_SKIP() << "zsh with zpty not installed";
  std::vector<std::string> lines;
  for (const Offer& o : kOffers) lines.push_back(o.line);
  const std::vector<std::string> offered = zsh_offers(lines);
  // Checked before indexing, so the loop below stays in range.
  ASSERT_EQ(offered.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(offered[i], kOffers[i].expected) << lines[i];
}

TEST_F(RealTree, EveryShellScriptNamesEveryCommand) {
  const Command root = build_cli_command();
  struct Form {
    Shell shell;
    const char* before;
    const char* after;
  };
  // Each shell's script must contain every top-level name in that shell's form, for example
  // 'quvar:encrypt') cmd= in bash.
  for (const Form& f : {Form{Shell::Bash, "'quvar:", "') cmd="}, Form{Shell::Zsh, "'", ":"},
                        Form{Shell::Fish, "-f -a '", "'"}, Form{Shell::PowerShell, "'", "'"}}) {
    const std::string text = render_completion(root, f.shell, "quvar");
    for (const Command& c : root.subcommands())
      EXPECT_NE(text.find(f.before + c.name() + f.after), std::string::npos) << c.name();
  }
}

// Every page renders without a warning on a UTF-8 or an ASCII terminal, and every page it
// names is one of the set.
TEST_F(RealTree, EveryManPageRendersWithoutWarningsAndNamesOnlyPagesThatExist) {
  const Command root = build_cli_command();
  const std::vector<ManPageFile> pages = man_pages(root);
  // The man command yields exactly 29 pages. Every cross-reference on a page must name one of
  // their files.
  ASSERT_EQ(pages.size(), 29u);
  std::set<std::string> files;
  for (const ManPageFile& p : pages) files.insert(p.file);
  for (const ManPageFile& p : pages) {
    SCOPED_TRACE(p.file);
    write_file(dir_ / p.file, p.text);
    for (const char* device : {"utf8", "ascii"}) {
      // -ww turns on all warnings and -z discards the output, so any warning text fails the
      // empty-output check.
      ShellResult warn = run_shell(std::string("groff -man -T") + device + " -ww -z " +
                                   shell_quote(dir_ / p.file));
      EXPECT_EQ(warn.status, 0);
      EXPECT_EQ(warn.out, "") << device;
    }
    const std::string text =
        run_shell("groff -man -Tutf8 -P-c -P-b -P-u " + shell_quote(dir_ / p.file)).out;
    // A reference like quvar-keys(1) must match a page file quvar-keys.1, and each page needs at
    // least one reference.
    const std::regex ref(R"(\b(quvar[a-z-]*)\(1\))");
    int refs = 0;
    for (auto m = std::sregex_iterator(text.begin(), text.end(), ref); m != std::sregex_iterator();
         ++m, ++refs)
      EXPECT_TRUE(files.count((*m)[1].str() + ".1")) << (*m)[1].str();
    EXPECT_GT(refs, 0);
  }

  const auto text_of = [&](const std::string& file) {
    return run_shell("groff -man -Tutf8 -P-c -P-b -P-u " + shell_quote(dir_ / file)).out;
  };
  // The program page must hold these sections, names and paths, including the version text.
  const std::string program = text_of("quvar.1");
  for (const char* expected :
       {"QUICK START:", "--insecure-allow-mock", "QUVAR_HOME", "quvar-self-test(1)", "v1.2.0",
        "The quvar developers", "⚙ SYSTEM EXAMPLES:", "EXIT STATUS", "~/.quvar/trust/"})
    EXPECT_NE(program.find(expected), std::string::npos) << expected;
  // A command's page holds its subcommands' options, with the program's global ones.
  const std::string keys = text_of("quvar-keys.1");
  // The keys page shows each subcommand's synopsis and options, followed by the global options.
  for (const char* expected :
       {"quvar-keys - Key management", "quvar keys unlock-test [options] -k|--key KEY",
        "Test if passphrase can unlock a key", "--passphrase-file <PASSPHRASE_FILE>",
        "quvar keys generate [options]", "--kdf-memory <KDF_MEMORY>", "GLOBAL OPTIONS",
        "--insecure-allow-mock", "quvar(1)"})
    EXPECT_NE(keys.find(expected), std::string::npos) << expected;
  const std::string encrypt = text_of("quvar-encrypt.1");
  for (const char* expected : {"quvar encrypt file [options] -r|--recipient RECIPIENT",
                               "--sign-passphrase-file", "quvar-decrypt(1)", "quvar-enc(1)"})
    EXPECT_NE(encrypt.find(expected), std::string::npos) << expected;
}

}  // namespace
}  // namespace quvar::cli
