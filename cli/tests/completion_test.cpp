// Completion scripts and man pages rendered from a sample tree. The bash script is run for
// real: sourced into bash with COMP_WORDS set, its answers checked. The zsh, fish and
// PowerShell scripts are pinned by golden files and checked with zsh -n / fish -n / pwsh
// where those shells exist; what zsh and fish offer is checked on the real tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "golden.hpp"
#include "quvar/cli/parser.hpp"
#include "quvar/cli/root.hpp"
#include "quvar/cli/suite_arg.hpp"
#include "sample_tree.hpp"
#include "support/files.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"

namespace quvar::cli {
namespace {

using ::quvar::testing::fish_quote;
using ::quvar::testing::have_program;
using ::quvar::testing::own_home_env;
using ::quvar::testing::run_shell;
using ::quvar::testing::shell_quote;
using ::quvar::testing::ShellResult;
using ::quvar::testing::TempDir;
using ::quvar::testing::write_file;
using testing::expect_golden;

Command sample_tree() {
  return sample::root("A sample tool", "A sample tool.\n\nIt does things; see 'tool help'.")
      .version("0.1.0\nThe testers")
      .author("The testers")
      .after_help("EXAMPLES:\n  tool keys generate --suite pq3\n.not a request\n")
      .arg(sample::home())
      .arg(sample::suite("Suite [beta]: one of 'four'"))
      .arg(sample::json())
      .arg(sample::force())
      .subcommand(sample::init())
      .subcommand(
          sample::keys()
              .subcommand(sample::generate().arg(Arg::option("tag").repeatable().help("A tag")))
              .subcommand(Command("unlock-test")
                              .about("Test a passphrase")
                              .arg(Arg::positional("path").path().required().help("Key file"))))
      .subcommand(sample::sign());
}

class BashCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "tool.bash", render_completion(sample_tree(), Shell::Bash, "tool"));
    write_file(dir_ / "a.qkey", "");
    write_file(dir_ / "b.txt", "");
  }

  // The words typed so far; the last one is being completed.
  std::string complete(const std::vector<std::string>& words) {
    std::string script =
        "cd " + shell_quote(dir_.path()) + " && source ./tool.bash && COMP_WORDS=(";
    for (const std::string& w : words) script += shell_quote(w) + " ";
    script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; _tool; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '";
    write_file(dir_ / "run.sh", script);
    ShellResult r = run_shell("bash " + shell_quote(dir_ / "run.sh"));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  TempDir dir_;
};

TEST_F(BashCompletion, ScriptIsValidBash) {
  ShellResult r = run_shell("bash -n " + shell_quote(dir_ / "tool.bash"));
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(BashCompletion, OffersWhatTheTypedCommandAccepts) {
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  };
  const Case cases[] = {
      {{"tool", "k"}, "keys "},
      {{"tool", "keys", ""}, "--force --help --home --json --suite -f -h generate help unlock-test "},
      {{"tool", "keys", "generate", "--ex"}, "--expires-days "},
      {{"tool", "keys", "generate", "--suite", ""}, "mte-pq5 pq3 pq5 pq5-slh "},
      {{"tool", "--suite", "p"}, "pq3 pq5 pq5-slh "},
      {{"tool", "keys", "generate", "--suite", "=", ""}, "mte-pq5 pq3 pq5 pq5-slh "},
      // The value of --home is not a command name: still at the root.
      {{"tool", "--home", "keys", "in"}, "init "},
      {{"tool", "--suite", "pq3", "keys", "gen"}, "generate "},
      // init owns --force without a short form: -f is not offered there.
      {{"tool", "init", "-"}, "--force --help --home --json --suite -h "},
      // Paths complete to file names.
      {{"tool", "sign", "-k", ""}, "a.qkey b.txt run.sh tool.bash "},
      {{"tool", "keys", "unlock-test", "a"}, "a.qkey "},
      {{"tool", "-", "--v"}, "--version "},
  };
  for (const Case& c : cases) {
    std::string typed;
    for (const std::string& w : c.words) typed += w + " ";
    SCOPED_TRACE(typed);
    EXPECT_EQ(complete(c.words), c.expected);
  }
}

// The quoting the tests put paths into shell lines with: each shell reads back exactly the text
// it was given, whatever that holds.
TEST(ShellQuoting, EveryShellReadsBackTheTextItWasGiven) {
  const std::string texts[] = {"",           "plain",     "my report.txt", "it's mine",
                               "''",         "\"dq\"",    "$HOME $(id)",   "`id`",
                               "a\\b",       "\\'",       "ends in \\",    "*?[ab]",
                               "!x !! ^a^b", ";&|<>(){}", "#~%=,",         "-n",
                               "--",         "\t\nnext",  "ünïcode ✓",     "'\\''\\\"$`!"};
  TempDir dir;
  struct Shell {
    const char* name;
    std::string (*quote)(const std::filesystem::path&);
  };
  for (const Shell& sh : {Shell{"sh", shell_quote}, Shell{"bash", shell_quote},
                          Shell{"zsh", shell_quote}, Shell{"fish", fish_quote}}) {
    if (!have_program(sh.name)) continue;
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(sh.name) + ": " + text);
      write_file(dir / "say", "printf '%s' " + sh.quote(text) + "\n");
      const ShellResult r =
          run_shell(own_home_env(dir / "home") + sh.name + " " + shell_quote(dir / "say"));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, text);
    }
  }
}

TEST(CompletionScripts, GoldenForEachShell) {
  const Command t = sample_tree();
  expect_golden("sample.bash", render_completion(t, Shell::Bash, "tool"));
  expect_golden("sample.zsh", render_completion(t, Shell::Zsh, "tool"));
  expect_golden("sample.fish", render_completion(t, Shell::Fish, "tool"));
  expect_golden("sample.ps1", render_completion(t, Shell::PowerShell, "tool"));
}

TEST(CompletionScripts, OtherShellsParseWhereInstalled) {
  TempDir dir;
  const Command t = build_root_command();
  struct Shellcheck {
    const char* program;
    Shell shell;
    const char* file;
  };
  for (const Shellcheck& s : {Shellcheck{"zsh", Shell::Zsh, "_quvar"},
                              Shellcheck{"fish", Shell::Fish, "quvar.fish"},
                              Shellcheck{"pwsh", Shell::PowerShell, "quvar.ps1"}}) {
    SCOPED_TRACE(s.program);
    const std::string text = render_completion(t, s.shell, "quvar");
    EXPECT_NE(text.find("insecure-allow-mock"), std::string::npos);
    if (!have_program(s.program)) continue;
    write_file(dir / s.file, text);
    std::string check = own_home_env(dir / "home") + s.program + " -n " + shell_quote(dir / s.file);
    if (std::string(s.program) == "pwsh") {
      // A PowerShell string in '…' doubles its quotes; -LiteralPath takes no wildcards.
      std::string ps_path = "'";
      for (char ch : (dir / s.file).string())
        ps_path += ch == '\'' ? std::string("''") : std::string(1, ch);
      check = "pwsh -NoProfile -Command " +
              shell_quote("$null = [scriptblock]::Create((Get-Content -Raw -LiteralPath " +
                          ps_path + "'))");
    }
    ShellResult r = run_shell(check);
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

// groff with every warning on; a clean page prints nothing, whatever the output device.
void expect_clean_roff(const std::string& page) {
  TempDir dir;
  write_file(dir / "page.1", page);
  for (const char* device : {"utf8", "ascii"}) {
    SCOPED_TRACE(device);
    ShellResult warn =
        run_shell(std::string("groff -man -T") + device + " -ww -z " + shell_quote(dir / "page.1"));
    EXPECT_EQ(warn.status, 0);
    EXPECT_EQ(warn.out, "");
  }
}

std::string rendered(const std::string& page) {
  TempDir dir;
  write_file(dir / "page.1", page);
  ShellResult text = run_shell("groff -man -Tutf8 -P-c -P-b -P-u " + shell_quote(dir / "page.1"));
  EXPECT_EQ(text.status, 0) << text.out;
  return text.out;
}

// The program's page: its own options, the commands by their pages, the sections and
// references it is given.
TEST(ManPage, TheProgramPageListsTheCommandsByTheirPages) {
  ManPageParts parts;
  parts.subcommand_pages = true;
  parts.sections.push_back(
      {"EXIT STATUS", "What it returns.", {{"0", "Success."}, {"2", "A bad line."}}});
  parts.see_also = {"tool-init(1)", "tool-keys(1)", "tool-sign(1)"};
  const std::string page = render_man_page(sample_tree(), parts);
  expect_golden("sample.1", page);
  expect_clean_roff(page);
  const std::string text = rendered(page);
  for (const char* expected :
       {"tool - A sample tool", "--home <HOME>", "SAMPLE_HOME", "-f, --force",
        "possible values: pq3, pq5, pq5-slh, mte-pq5", "tool-keys(1)", "EXAMPLES", ".not a request",
        "EXIT STATUS", "A bad line.", "v0.1.0", "The testers",
        "SEE ALSO\n       tool-init(1), tool-keys(1), tool-sign(1)"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // The parser's help subcommand has no page of its own.
  EXPECT_EQ(text.find("tool-help"), std::string::npos);
}

// A command's page stands alone: every subcommand with its usage, arguments, options and
// examples, the options it shares with the whole program, no page it does not name.
TEST(ManPage, ACommandPageDescribesItsSubcommandsInFull) {
  Command tree = sample_tree();
  Command keys = *tree.find_subcommand("keys");
  keys.name("tool-keys");
  keys.find_subcommand("generate")
      ->after_help("EXAMPLES:\n  tool keys generate -s a@example.org\n");
  ManPageParts parts;
  parts.command_line = "tool keys";
  parts.source = "tool 0.1.0";
  for (const Arg& a : tree.args()) parts.global_options.push_back(a);
  parts.see_also = {"tool(1)"};
  const std::string page = render_man_page(keys, parts);
  expect_golden("sample_keys.1", page);
  expect_clean_roff(page);
  EXPECT_EQ(page.find(".TH tool\\-keys 1"), page.find(".TH"));

  const std::string text = rendered(page);
  for (const char* expected :
       {"tool-keys - Key management", "tool keys generate [options]",
        "tool keys unlock-test [options] <PATH>", "Generate a key", "-s, --subject <SUBJECT>",
        "Expiry in days [default: 365]", "tool keys generate -s a@example.org", "Test a passphrase",
        "<PATH>", "GLOBAL OPTIONS", "SAMPLE_HOME", "tool(1)"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  for (const char* absent : {"tool-keys-generate(1)", "tool keys help", "Print this message"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
}

// Symbols a terminal may lack get a fallback, so man in the C locale renders them quietly.
TEST(ManPage, SymbolsOutsideAsciiRenderEverywhere) {
  const std::string page = render_man_page(Command("sym")
                                               .about("τ datum \u2014 keys \u2192 files")
                                               .after_help("\U0001F511 KEYS:\n  sym x\n"));
  expect_clean_roff(page);
  TempDir dir;
  write_file(dir / "sym.1", page);
  ShellResult ascii = run_shell("groff -man -Tascii -P-c -P-b -P-u " + shell_quote(dir / "sym.1"));
  EXPECT_NE(ascii.out.find("sym - tau datum -- keys -> files"), std::string::npos) << ascii.out;
  EXPECT_NE(ascii.out.find(" KEYS:"), std::string::npos) << ascii.out;
  EXPECT_NE(rendered(page).find("\U0001F511 KEYS:"), std::string::npos);
}

}  // namespace
}  // namespace quvar::cli
