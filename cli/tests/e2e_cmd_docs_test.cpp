// completions, man and mte through the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "quvar/cli/parser.hpp"
#include "quvar/cli/root.hpp"
#include "support/file_size_limit.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::testing {
namespace {

using DocsTest = QuvarTest;

// ---- completions ----

TEST_F(DocsTest, CompletionsWriteTheParsersScriptForTheWholeTree) {
  // The tree built here is the one the program renders, so the expected script is computed rather
  // than stored; each accepted shell name maps to one Shell value.
  const cli::Command root = cli::build_cli_command();
  struct Case {
    const char* name;
    cli::Shell shell;
  };
  // Each accepted name is lower case; the next test shows that case variants, aliases, padding and
  // the empty name are refused.
  for (const Case& c : {Case{"bash", cli::Shell::Bash}, Case{"zsh", cli::Shell::Zsh},
                        Case{"fish", cli::Shell::Fish},
                        Case{"powershell", cli::Shell::PowerShell}}) {
    SCOPED_TRACE(c.name);
    const RunResult r = run({"completions", c.name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Byte-for-byte comparison: the command must print exactly the parser's rendering for the
    // program name, with nothing on stderr.
    EXPECT_EQ(r.out, cli::render_completion(root, c.shell, "quvar"));
    EXPECT_NE(r.out.find("quvar"), std::string::npos);
    EXPECT_NE(r.out.find("generate"), std::string::npos);  // reaches the subcommands
  }
}

TEST_F(DocsTest, CompletionsRefuseOtherShellNames) {
  // Matching is exact: "Bash" and "ZSH" differ only by case and "bash " by one trailing space, yet
  // each still fails with status 1.
  for (const std::string shell : {"Bash", "ZSH", "pwsh", "sh", "bash ", ""}) {
    SCOPED_TRACE(shell);
    const RunResult r = run({"completions", shell});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The rejected name is echoed inside quotes as given, so the empty case prints ''.
    EXPECT_EQ(r.err, "error: unsupported shell: '" + shell +
                         "' (supported: bash, zsh, fish, powershell)\n");
  }
}

TEST_F(DocsTest, TheDocumentationCommandsNeedNoConfiguration) {
  // The configuration file cannot be parsed and the provider name is unknown; the three commands
  // must still succeed, so none of them loads either.
  write_file(tmp() / "bad.toml", "not = [toml");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"completions", "bash"}, {"man", "--out", "pages"}, {"mte"}}) {
    SCOPED_TRACE(args[0]);
    // The global options go before the subcommand words so they are parsed as part of the same
    // command line.
    std::vector<std::string> full = {"--config", "bad.toml", "--provider", "nonsense"};
    full.insert(full.end(), args.begin(), args.end());
    const RunResult r = run(full);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  // None of the three commands creates the home directory as a side effect.
  EXPECT_FALSE(std::filesystem::exists(quvar_home()));
}

// ---- man ----

std::vector<std::string> top_level_names() {
  std::vector<std::string> names;
  const cli::Command root = cli::build_cli_command();
  // Names follow the order of root.subcommands(), which is also the order that written_lines
  // expects the output lines in.
  for (const auto& c : root.subcommands()) names.push_back(c.name());
  return names;
}

std::string written_lines(const std::string& dir) {
  // Builds the exact stdout of a successful man run: the program page first, then one
  // quvar-<name>.1 per top-level command; with dir "a/b/c" the first line ends in a/b/c/quvar.1.
  std::string s = "Man page written to " + dir + "/quvar.1\n";
  for (const auto& n : top_level_names()) s += "Man page written to " + dir + "/quvar-" + n + ".1\n";
  return s;
}

TEST_F(DocsTest, ManWritesTheProgramPageAndOnePerCommandIntoTheWorkingDirectory) {
  const auto names = top_level_names();
  // There are 28 top-level commands; with the program page this makes the 29 pages checked below.
  ASSERT_EQ(names.size(), 28u);
  // A 1,048,576-byte file of 'x' is in the way; after the run it must equal the rendered page, so
  // the file is truncated rather than added to.
  write_file(tmp() / "quvar.1", std::string(1 << 20, 'x'));  // replaced, not appended to

  const RunResult r = run({"man"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, written_lines("."));

  // The pages are the set the program renders, the copy of each command naming itself.
  const std::vector<cli::ManPageFile> pages = cli::man_pages(cli::build_cli_command());
  ASSERT_EQ(pages.size(), 29u);
  // Each page on disk must match its rendered text exactly, so nothing but the page is written.
  for (const cli::ManPageFile& p : pages)
    EXPECT_EQ(read_file(tmp() / p.file), p.text) << p.file;
  // Pages get the default file mode under the umask, for example 0644 with a umask of 022.
  EXPECT_EQ(mode_of(tmp() / "quvar.1"), 0666u & ~current_umask());
  // The title line names the command page itself, with the hyphen escaped for roff.
  EXPECT_NE(read_file(tmp() / "quvar-keys.1").find(".TH quvar\\-keys 1"), std::string::npos);

  // A second run overwrites every page.
  const RunResult again = run({"man"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, r.out);
  // pages.front() is the program page, so the second run rewrote quvar.1 with the same text.
  EXPECT_EQ(read_file(tmp() / "quvar.1"), pages.front().text);
}

TEST_F(DocsTest, ManCreatesMissingDirectories) {
  const RunResult r = run({"man", "--out", "a/b/c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, written_lines("a/b/c"));
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp() / "a/b/c/quvar-tau.1"));
  // Each created directory gets 0777 under the umask, for example 0755 with a umask of 022.
  EXPECT_EQ(mode_of(tmp() / "a/b"), 0777u & ~current_umask());
  // A trailing separator adds none of its own.
  EXPECT_EQ(run({"man", "--out", "d/"}).out, written_lines("d"));
}

TEST_F(DocsTest, ManSkipsACommandPageItCannotWrite) {
  // A directory occupies the name of the keys page; the run still exits 0 with an empty stderr and
  // writes every other page.
  std::filesystem::create_directories(tmp() / "pages" / "quvar-keys.1");
  const RunResult r = run({"man", "--out", "pages"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string expected = written_lines("pages");
  const std::string skipped = "Man page written to pages/quvar-keys.1\n";
  // The expected output is the full list minus exactly the keys line.
  expected.erase(expected.find(skipped), skipped.size());
  EXPECT_EQ(r.out, expected);
  EXPECT_TRUE(std::filesystem::is_directory(tmp() / "pages" / "quvar-keys.1"));
  EXPECT_TRUE(std::filesystem::is_regular_file(tmp() / "pages" / "quvar-mte.1"));
}

TEST_F(DocsTest, ManRefusalsStopBeforeTheCommandPages) {
  // "file/sub" cannot be created because file is a regular file; in "blocked" a directory sits at
  // the program page's name. Both cases exit 1 with nothing on stdout.
  write_file(tmp() / "file", "x");
  std::filesystem::create_directories(tmp() / "blocked" / "quvar.1");
  struct Case {
    std::string out;
    std::string error;
  };
  for (const Case& c : {Case{"file/sub", "failed to create output directory: file/sub"},
                        Case{"blocked", "failed to create blocked/quvar.1"}}) {
    SCOPED_TRACE(c.out);
    const RunResult r = run({"man", "--out", c.out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
  }
  // The program page comes first and its failure stops the run, so no command page is written
  // after it.
  EXPECT_FALSE(std::filesystem::exists(tmp() / "blocked" / "quvar-keys.1"));
}

TEST_F(DocsTest, ManReportsAPageThatCannotBeWrittenOut) {
  // A full disk refuses the bytes of the first page.
  std::filesystem::create_directories(tmp() / "full");
  RunResult r;
  {
    // The limit lives only inside these braces, so the later runs in this test write without it.
    ScopedFileSizeLimit full(16, ScopedFileSizeLimit::Then::Fail);
    r = run({"man", "--out", "full"});
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to render man page to full/quvar.1\n");
  // The directory is empty afterwards, so no partial quvar.1 is left behind.
  EXPECT_TRUE(std::filesystem::is_empty(tmp() / "full"));

  // A command page that cannot be put in place is skipped.
  std::filesystem::create_directories(tmp() / "full" / "quvar-tau.1" / "inside");
  // Unlike the program page, a command page that fails only loses its line, and the run still
  // exits 0.
  r = run({"man", "--out", "full"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("quvar-tau.1"), std::string::npos);
  EXPECT_NE(r.out.find("quvar-mte.1"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(tmp() / "full" / "quvar-tau.1" / "inside"));

  // A link at a page's name is replaced by the page, not written through.
  write_file(tmp() / "victim", "keep");
  std::filesystem::remove(tmp() / "full" / "quvar.1");
  // The link points outside the output directory, at a file whose content must survive the run.
  std::filesystem::create_symlink("../victim", tmp() / "full" / "quvar.1");
  r = run({"man", "--out", "full"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(tmp() / "victim"), "keep");
  // symlink_status examines the name itself, so a regular file here means the link was replaced.
  EXPECT_TRUE(std::filesystem::is_regular_file(
      std::filesystem::symlink_status(tmp() / "full" / "quvar.1")));
}

// ---- mte ----

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits on '\n' without yielding an empty element after a final newline: "a\n\nb" gives {"a",
  // "", "b"} and "a\n" gives {"a"}.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start != text.size()) lines.push_back(text.substr(start));  // an unterminated rest
  return lines;
}

// The prefix that each bullet line in the explainer starts with, compared byte for byte.
const std::string kBulletMark = "  \x1b[33m\x1b[1m\xe2\x80\xa2\x1b[0m\x1b[39m ";
// Wraps a section title in the styling the explainer uses for headings, so that lookups match
// whole lines.
std::string heading(const std::string& t) { return "\x1b[36m\x1b[1m" + t + "\x1b[0m\x1b[39m"; }

TEST_F(DocsTest, MteExplainerIsFixedAndColouredWhateverTheOutput) {
  const RunResult piped = run({"mte"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(run({"mte"}).out, piped.out);
  // A second run gives the same output, and a terminal with NO_COLOR set still gets the same
  // coloured text, so the styling ignores where stdout goes.
  const RunResult tty = run({"mte"}, {.env = {{"NO_COLOR", "1"}}, .stdout_tty = true});
  EXPECT_EQ(tty.out, piped.out);

  const auto lines = lines_of(piped.out);
  ASSERT_GT(lines.size(), 60u);
  EXPECT_EQ(piped.out.back(), '\n');
  EXPECT_EQ(lines[0],
            "\x1b[4m\x1b[33m\x1b[1mMTE-PQ5: Morphological Topos Encryption\x1b[0m\x1b[39m\x1b[0m");
  EXPECT_EQ(lines[1], "");
  // Because lines_of adds no element for a final newline, an empty last element means the output
  // ends in two newlines.
  EXPECT_EQ(lines.back(), "");  // the last section is followed by an empty line
  // No two empty lines are adjacent anywhere, so sections are separated by exactly one.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_FALSE(lines[i].empty() && lines[i + 1].empty()) << "two empty lines at " << i;

  // The headings in order, each after exactly one empty line.
  const std::vector<std::string> headings = {
      "WHAT IS MTE?", "WHY USE MTE?", "HOW IT WORKS \xe2\x80\x94 STEP BY STEP",
      "DECRYPTION (RECONSTRUCTION)", "THE \xcf\x84 (TAU) DATUM FILE (.qtau)",
      "SECURITY PROPERTIES", "BINARY ENVELOPE FORMAT (QMTE v1)", "QUICK START"};
  std::size_t at = 0;
  for (const auto& h : headings) {
    // Searching from the previous heading's index enforces the order; lines[0] is the title, so no
    // heading is at index 0 and at - 1 stays in range.
    auto it = std::find(lines.begin() + static_cast<long>(at), lines.end(), heading(h));
    ASSERT_NE(it, lines.end()) << h;
    at = static_cast<std::size_t>(it - lines.begin());
    EXPECT_EQ(lines[at - 1], "") << h;
  }
}

TEST_F(DocsTest, MteExplainerCarriesTheQuotedLinesExactly) {
  const std::string out = run({"mte"}).out;
  const auto lines = lines_of(out);
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const std::string& b : std::vector<std::string>{
           "decoding_seed \xe2\x80\x94 32 random bytes that drive section permutation",
           "policy_id \xe2\x80\x94 0=default, 1=archive, 2=high-assurance",
           "key_fingerprint \xe2\x80\x94 hex SHA3-256 binding this \xcf\x84 to a specific key",
           "section_count \xe2\x80\x94 how many morphic sections (default: 8)",
           "Section permutation space: 8! = 40,320 for default section count",
           "Decoding seed space: 2^256 \xe2\x80\x94 exhaustive search is infeasible",
       }) {
    // Bullet lines are matched whole, prefix included.
    EXPECT_TRUE(has(kBulletMark + b)) << b;
  }
  for (const std::string& l : std::vector<std::string>{
           "Decryption runs in reverse. The MTE envelope is parsed first:",
           "Offset  Size  Field",
           "0x00    4     Magic: QMTE",
           "0x04    1     Version: 0x01",
           "0x05    2     Suite ID: 0x0200 (MTE-PQ5)",
           "0x07    1     Section count N",
           "0x08    1     Policy ID",
           "0x09    32    TAU binding digest (SHA3-256)",
           "0x29    2     Section table length (N \xc3\x97 36 bytes)",
       }) {
    EXPECT_TRUE(has(l)) << l;
  }
  const std::vector<std::string> steps = {
      "Standard PQ5 encryption runs first",
      "MTE splits the AES-GCM ciphertext into N sections",
      "A permutation is derived from the \xcf\x84 decoding seed",
      "Sections are written in permuted order",
      "A TAU binding digest is computed and stored",
      "The MTE envelope replaces the raw ciphertext in the container"};
  for (std::size_t n = 0; n < steps.size(); ++n) {
    // Steps are numbered from 1, so steps[0] must appear as [1].
    const std::string line = "  \x1b[32m\x1b[1m[" + std::to_string(n + 1) +
                             "]\x1b[0m\x1b[39m \x1b[1m" + steps[n] + "\x1b[0m";
    auto it = std::find(lines.begin(), lines.end(), line);
    ASSERT_NE(it, lines.end()) << steps[n];
    // Two more lines must follow each step: its explanation and an empty separator.
    ASSERT_LT(it + 2, lines.end());
    EXPECT_EQ(it[1].rfind("   ", 0), 0u) << "explanation indented by three";
    // With the starts-with test above, this requires exactly three leading spaces: the fourth
    // character must not be a space.
    EXPECT_NE(it[1][3], ' ');
    EXPECT_EQ(it[2], "") << "empty line after step " << n + 1;
  }
  EXPECT_NE(out.find("SHA3-256(key_fingerprint \xe2\x80\x96 0x0200 \xe2\x80\x96 decoding_seed)"),
            std::string::npos);

  // Quick start: grey lines indented by two, comments first.
  const auto quick = std::find(lines.begin(), lines.end(), heading("QUICK START"));
  ASSERT_NE(quick, lines.end());
  int comments = 0;
  // Every non-empty line from the heading to the end of the output is treated as quick-start text,
  // so QUICK START must be the last section.
  for (auto it = quick + 1; it != lines.end(); ++it) {
    if (it->empty()) continue;
    EXPECT_EQ(it->rfind("  \x1b[90m", 0), 0u) << *it;
    EXPECT_EQ(it->substr(it->size() - 5), "\x1b[39m") << *it;
    if (it->rfind("  \x1b[90m#", 0) == 0) ++comments;
  }
  // Five comment lines, to go with the five commands counted in the next test.
  EXPECT_EQ(comments, 5);
}

// The commands in the explainer's quick start are ones the parser accepts.
TEST_F(DocsTest, MteQuickStartCommandsParse) {
  const auto lines = lines_of(run({"mte"}).out);
  const auto quick = std::find(lines.begin(), lines.end(), heading("QUICK START"));
  ASSERT_NE(quick, lines.end());
  std::string command;
  std::vector<std::string> commands;
  for (auto it = quick + 1; it != lines.end(); ++it) {
    // A line shorter than 12 characters cannot hold the 7-character prefix checked above (two
    // spaces and the escape) plus the 5-character suffix; empty separators are skipped here.
    if (it->size() < 12) continue;
    std::string text = it->substr(7, it->size() - 12);  // inside the grey
    if (text[0] == '#') continue;
    // A trailing backslash continues the command on the next line; pieces are joined as written,
    // and a command is stored only when a line without the backslash ends it.
    const bool continued = text.back() == '\\';
    if (continued) text.pop_back();
    command += text;
    if (!continued) {
      commands.push_back(command);
      command.clear();
    }
  }
  ASSERT_EQ(commands.size(), 5u);
  const cli::Command root = cli::build_cli_command();
  for (const auto& c : commands) {
    std::vector<std::string> args;
    std::istringstream words(c);
    // Words are split on whitespace, so the program name is args[0] and goes to try_parse with the
    // rest.
    for (std::string w; words >> w;) args.push_back(w);
    ASSERT_EQ(args[0], "quvar") << c;
    EXPECT_TRUE(cli::try_parse(root, args).ok()) << c;
  }
}

}  // namespace
}  // namespace quvar::testing
