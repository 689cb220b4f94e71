// Completions and man pages of the real command tree: every script parses, bash answers
// for the real commands, and every page the man command writes renders without warnings.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "quvar/cli/parser.hpp"
#include "quvar/cli/root.hpp"
#include "support/temp_dir.hpp"

namespace quvar::cli {
namespace {

using ::quvar::testing::TempDir;

struct Shellrun {
  int status = -1;
  std::string out;
};

Shellrun run(const std::string& command) {
  Shellrun r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class RealTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* v : {"QUVAR_HOME", "QUVAR_CONFIG", "QUVAR_PROVIDER"}) ::unsetenv(v);
  }
  TempDir dir_;
};

TEST_F(RealTree, BashCompletesTheRealCommands) {
  write_file(dir_ / "quvar.bash", render_completion(build_cli_command(), Shell::Bash, "quvar"));
  ASSERT_EQ(run("bash -n '" + (dir_ / "quvar.bash").string() + "'").status, 0);
  struct Case {
    std::vector<std::string> words;
    std::string expected;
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
  };
  for (const Case& c : cases) {
    std::string script = "cd '" + dir_.path().string() + "' && source ./quvar.bash && COMP_WORDS=(";
    std::string typed;
    for (const std::string& w : c.words) {
      script += "'" + w + "' ";
      typed += w + " ";
    }
    SCOPED_TRACE(typed);
    script += "); COMP_CWORD=" + std::to_string(c.words.size() - 1) +
              "; _quvar; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '";
    write_file(dir_ / "run.sh", script);
    Shellrun r = run("bash '" + (dir_ / "run.sh").string() + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    // An empty COMPREPLY prints one empty line.
    EXPECT_EQ(r.out == " " ? "" : r.out, c.expected);
  }
}

TEST_F(RealTree, EveryShellScriptNamesEveryCommand) {
  const Command root = build_cli_command();
  struct Form {
    Shell shell;
    const char* before;
    const char* after;
  };
  for (const Form& f : {Form{Shell::Bash, "'quvar:", "') cmd="}, Form{Shell::Zsh, "'", ":"},
                        Form{Shell::Fish, "-f -a '", "'"}, Form{Shell::PowerShell, "'", "'"}}) {
    const std::string text = render_completion(root, f.shell, "quvar");
    for (const Command& c : root.subcommands())
      EXPECT_NE(text.find(f.before + c.name() + f.after), std::string::npos) << c.name();
  }
}

TEST_F(RealTree, EveryManPageRendersWithoutWarnings) {
  const Command root = build_cli_command();
  std::vector<std::pair<std::string, std::string>> pages;
  pages.emplace_back("quvar.1", render_man_page(root));
  for (const Command& c : root.subcommands()) {
    Command copy = c;
    copy.name("quvar-" + c.name());
    pages.emplace_back("quvar-" + c.name() + ".1", render_man_page(copy));
  }
  ASSERT_EQ(pages.size(), 29u);
  for (const auto& [file, text] : pages) {
    SCOPED_TRACE(file);
    write_file(dir_ / file, text);
    Shellrun warn = run("groff -man -Tutf8 -ww -z '" + (dir_ / file).string() + "'");
    EXPECT_EQ(warn.status, 0);
    EXPECT_EQ(warn.out, "");
  }
  Shellrun text = run("groff -man -Tutf8 -P-c -P-b -P-u '" + (dir_ / "quvar.1").string() + "'");
  for (const char* expected : {"QUICK START:", "--insecure-allow-mock", "QUVAR_HOME",
                               "quvar-self-test(1)", "v1.2.0", "The quvar developers",
                               "⚙ SYSTEM EXAMPLES:"})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected;
  Shellrun keys = run("groff -man -Tutf8 -P-c -P-b -P-u '" + (dir_ / "quvar-keys.1").string() + "'");
  EXPECT_NE(keys.out.find("quvar-keys - Key management"), std::string::npos) << keys.out;
  EXPECT_NE(keys.out.find("quvar-keys-unlock-test(1)"), std::string::npos);
}

}  // namespace
}  // namespace quvar::cli
