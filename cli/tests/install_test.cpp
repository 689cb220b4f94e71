// What make install leaves behind, used the way a user's tools use it: the program run from
// the installed place, every man page through man, the completion scripts loaded by bash,
// zsh and fish from the folders those shells read; then uninstall removes it all again.
// The install goes below a DESTDIR, so the checks also show DESTDIR is honoured.
//
// All tests share one install and run in one process (the install writes its manifest into
// the build folder, which parallel runs would race on).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "quvar/cli/root.hpp"
#include "support/files.hpp"
#include "support/run_shell.hpp"
#include "support/shell_offers.hpp"
#include "support/temp_dir.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrefix = "/opt/quvar-test";

// Installs are staged below the build folder, a path CMake works with already: its install
// takes a backslash in DESTDIR for a folder separator, and TMPDIR may hold one.
const std::string kStageName = "install-test-XXXXXX";

// cmake --install of the component that holds every installed file, below destdir.
ShellResult install_into(const fs::path& destdir) {
  return run_shell("DESTDIR=" + shell_quote(destdir) + " " + shell_quote(QUVAR_CMAKE) +
                   " --install " + shell_quote(QUVAR_BUILD_DIR) + " --component quvar --prefix " +
                   kPrefix);
}

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    stage_ = new TempDir(QUVAR_BUILD_DIR, kStageName);
    const ShellResult r = install_into(stage_->path());
    ASSERT_EQ(r.status, 0) << r.out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete stage_;
    stage_ = nullptr;
  }

  static fs::path root() { return stage_->path() / "opt" / "quvar-test"; }
  static fs::path share() { return root() / "share"; }
  static fs::path man1() { return share() / "man" / "man1"; }
  static fs::path scratch() {
    fs::create_directories(dir_->path() / "scratch");
    return dir_->path() / "scratch";
  }

  static TempDir* dir_;    // scratch folders
  static TempDir* stage_;  // the DESTDIR
};
TempDir* Installed::dir_ = nullptr;
TempDir* Installed::stage_ = nullptr;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(Installed, PutsEachFileWhereItsReaderLooksAndTheProgramRunsFromThere) {
  struct Place {
    fs::path path;
    unsigned mode;
  };
  const Place places[] = {
      {root() / "bin" / "quvar", 0755},
      {man1() / "quvar.1", 0644},
      {man1() / "quvar-encrypt.1", 0644},
      {share() / "bash-completion" / "completions" / "quvar", 0644},
      {share() / "zsh" / "vendor-completions" / "_quvar", 0644},
      {share() / "fish" / "vendor_completions.d" / "quvar.fish", 0644},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(p.path.string());
    EXPECT_TRUE(fs::is_regular_file(p.path));
    EXPECT_EQ(mode_of(p.path), p.mode);
  }
  // Nothing lands outside DESTDIR's copy of the prefix.
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(stage_->path())) top.insert(e.path().filename());
  EXPECT_EQ(top, std::set<std::string>{"opt"});

  const ShellResult version = run_shell(shell_quote(root() / "bin" / "quvar") + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quvar 1.2.0\nThe quvar developers\n");
  const ShellResult help =
      run_shell("cd " + shell_quote(scratch()) + " && env -i PATH=" + shell_quote(root() / "bin") +
                ":/usr/bin:/bin quvar keys --help");
  EXPECT_EQ(help.status, 0) << help.out;
  EXPECT_NE(help.out.find("Usage: quvar keys"), std::string::npos) << help.out;
}

// The installed pages are the program's own set, each rendered by man without a warning in
// a UTF-8 and in the C locale, and each page one names is found by name.
TEST_F(Installed, ManRendersEveryPageWithoutWarningsAndFindsEveryPageNamed) {
  const std::vector<cli::ManPageFile> pages = cli::man_pages(cli::build_cli_command());
  std::set<std::string> expected, installed;
  for (const cli::ManPageFile& p : pages) expected.insert(p.file);
  for (const auto& e : fs::directory_iterator(man1())) installed.insert(e.path().filename());
  ASSERT_EQ(installed, expected);

  // Pages are named in bold with their section: \fBquvar\-keys\fR(1).
  const std::regex ref(R"(\\fB(quvar[a-z\\-]*)\\fR\(1\))");
  std::set<std::string> named;
  for (const cli::ManPageFile& p : pages) {
    EXPECT_EQ(read_file(man1() / p.file), p.text) << p.file;
    for (auto m = std::sregex_iterator(p.text.begin(), p.text.end(), ref);
         m != std::sregex_iterator(); ++m) {
      std::string name = (*m)[1].str();
      for (std::size_t at; (at = name.find("\\-")) != std::string::npos;) name.erase(at, 1);
      named.insert(name);
    }
  }
  // Every page at once (man is slow to start); any line on standard error is a warning, shown
  // after the page's name.
  const std::string each_page = "cd " + shell_quote(man1()) + " && for f in *.1; do ( ";
  const std::string report =
      " || echo \"$f: failed\"; [ -z \"$out\" ] || printf '%s: %s\\n' \"$f\" \"$out\" ) & "
      "done; wait";
  for (const char* locale : {"C.UTF-8", "C"}) {
    const ShellResult warnings =
        run_shell_stdout(each_page + "out=$(LC_ALL=" + locale +
                         " MANWIDTH=80 man -l \"$f\" 2>&1 >/dev/null)" + report);
    EXPECT_EQ(warnings.status, 0);
    EXPECT_EQ(warnings.out, "") << "man -l in the locale " << locale;
  }
  const ShellResult groff =
      run_shell_stdout(each_page + "out=$(groff -man -ww -z -Tutf8 \"$f\" 2>&1)" + report);
  EXPECT_EQ(groff.out, "") << "groff -ww";

  // The program's page names every command's; man finds each page named by its name.
  ASSERT_EQ(named.size(), pages.size());
  std::string lookup = "man -M " + shell_quote(share() / "man") + " -w";
  std::string found;
  for (const std::string& name : named) {
    lookup += " " + name;
    found += (man1() / (name + ".1")).string() + "\n";
  }
  const ShellResult where = run_shell(lookup);
  EXPECT_EQ(where.status, 0);
  EXPECT_EQ(where.out, found);
}

// A subcommand and an option, in each shell, from the installed scripts.
struct Offer {
  const char* line;
  const char* expected;
};
const Offer kOffers[] = {
    {"quvar keys gen", "generate "},
    {"quvar encrypt file --rec", "--recipient "},
};

TEST_F(Installed, BashLoadsItsCompletionAndCompletesACommandAndAnOption) {
  // As bash-completion does: source the file named after the command, then call the function
  // it registered for quvar.
  for (const Offer& o : kOffers) {
    SCOPED_TRACE(o.line);
    write_file(scratch() / "run.bash",
               "source " + shell_quote(share() / "bash-completion" / "completions" / "quvar") +
                   "\nfn=$(complete -p quvar | sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p')\n"
                   "[ -n \"$fn\" ] || exit 3\n"
                   "read -ra COMP_WORDS <<< " +
                   shell_quote(o.line) +
                   "\n"
                   "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                   "\"$fn\" quvar \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                   "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '\n");
    const ShellResult r = run_shell_stdout("bash " + shell_quote(scratch() / "run.bash"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, o.expected);
  }
}

TEST_F(Installed, ZshLoadsItsCompletionFromItsFpathAndCompletesACommandAndAnOption) {
  ASSERT_EQ(run_shell("zsh -fc 'zmodload zsh/zpty'").status, 0) << "zsh with zpty is needed";
  std::vector<std::string> lines;
  for (const Offer& o : kOffers) lines.push_back(o.line);
  const std::vector<std::string> offered =
      zsh_offers(scratch(), share() / "zsh" / "vendor-completions", scratch(), lines);
  ASSERT_EQ(offered.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(offered[i], kOffers[i].expected) << lines[i];
}

TEST_F(Installed, FishAutoloadsItsCompletionAndCompletesACommandAndAnOption) {
  const std::string prelude = "set -p fish_complete_path " +
                              fish_quote(share() / "fish" / "vendor_completions.d") +
                              "\nset -p PATH " + fish_quote(root() / "bin");
  for (const Offer& o : kOffers) {
    SCOPED_TRACE(o.line);
    EXPECT_EQ(fish_offers(scratch(), scratch(), prelude, o.line), o.expected);
  }
}

// An install of its own, removed again from its manifest: every file goes, nothing else.
TEST(Uninstall, RemovesEveryFileTheManifestListsBelowTheSameDestdir) {
  TempDir dir(QUVAR_BUILD_DIR, kStageName);
  const fs::path stage = dir / "stage";
  ASSERT_EQ(install_into(stage).status, 0);
  const fs::path manifest = fs::path(QUVAR_BUILD_DIR) / "install_manifest_quvar.txt";
  const std::string listed = read_file(manifest);
  EXPECT_NE(listed.find(std::string(kPrefix) + "/bin/quvar"), std::string::npos) << listed;
  EXPECT_EQ(listed.find(stage.string()), std::string::npos);  // paths below the prefix only
  write_file(dir / "keep", "not installed");

  const ShellResult r =
      run_shell("DESTDIR=" + shell_quote(stage) + " " + shell_quote(QUVAR_CMAKE) +
                " -DMANIFEST=" + shell_quote(manifest) + " -P " +
                shell_quote(fs::path(QUVAR_PROJECT_DIR) / "cmake" / "QuvarUninstall.cmake"));
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(stage))
    if (!e.is_directory()) left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(dir / "keep"));
  EXPECT_FALSE(fs::exists(manifest));
}

}  // namespace
}  // namespace quvar::testing
