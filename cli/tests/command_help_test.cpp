// Help pages of the commands, pinned by golden files, and the texts after the argument lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "golden.hpp"
#include "command_table.hpp"
#include "quvar/cli/root.hpp"

namespace quvar::cli {
namespace {

// Every test gets its own root, built in SetUp only after the three QUVAR_ variables are cleared,
// so values in the caller's environment never reach the tree. The variables are not restored
// afterwards.
class CommandHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : {"QUVAR_HOME", "QUVAR_CONFIG", "QUVAR_PROVIDER"}) ::unsetenv(var);
    root_ = build_cli_command();
  }

  // Walks from the root one name at a time with find_subcommand. An empty path gives the root
  // itself. An unknown name throws runtime_error naming it, which the test reports as a failure.
  const Command& at(const std::vector<std::string>& path) const {
    const Command* c = &root_;
    for (const auto& name : path) {
      c = c->find_subcommand(name);
      if (c == nullptr) throw std::runtime_error("no command " + name);
    }
    return *c;
  }

  // Only a placeholder until SetUp assigns the built tree.
  Command root_{"quvar"};
};

// One command of each family, and the command lists of keys and encrypt.
TEST_F(CommandHelp, MatchesGoldenFiles) {
  // Each page is rendered in short form under the program name "quvar" and compared with its
  // golden file. The trace names the golden file when a page differs.
  for (const auto& page : testing::kHelpPages) {
    SCOPED_TRACE(page.golden);
    auto help = render_help(root_, page.path, /*long_form=*/false, "quvar");
    ASSERT_TRUE(help.has_value());
    testing::expect_golden(page.golden, *help);
  }
}

// The twins share one definition: same help page apart from the usage line's command path.
TEST_F(CommandHelp, TwinsShowTheSameArgumentsAndExamples) {
  // The second path of each pair is the alias. Both must give the same text after the arguments,
  // and the same display and help text for each argument, taken by position.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> twins = {
      {{"encrypt", "text"}, {"seal"}},         {{"encrypt", "text"}, {"enc", "text"}},
      {{"encrypt", "file"}, {"enc", "file"}},  {{"encrypt", "stream"}, {"enc", "stream"}},
      {{"decrypt", "text"}, {"open"}},         {{"decrypt", "text"}, {"dec", "text"}},
      {{"decrypt", "file"}, {"dec", "file"}},  {{"decrypt", "stream"}, {"dec", "stream"}},
      {{"keys", "generate"}, {"keygen"}},      {{"keys", "public"}, {"pub"}},
  };
  for (const auto& [a, b] : twins) {
    SCOPED_TRACE(a.front() + " / " + b.front());
    const Command& ca = at(a);
    const Command& cb = at(b);
    EXPECT_EQ(ca.after_help(), cb.after_help());
    // Stops this pair before the loop below could index past the shorter list.
    ASSERT_EQ(ca.args().size(), cb.args().size());
    for (std::size_t i = 0; i < ca.args().size(); ++i) {
      EXPECT_EQ(ca.args()[i].display(), cb.args()[i].display());
      EXPECT_EQ(ca.args()[i].help(), cb.args()[i].help());
    }
  }
}

// The expected shape of one text after the argument list. A byte count of 0 means the size is not
// checked, as for keygen.
struct AfterHelp {
  std::vector<std::string> path;
  std::size_t bytes;
  std::size_t lines;
  std::string last_line;
};

TEST_F(CommandHelp, AfterHelpTextsHaveTheirExactShape) {
  const std::vector<AfterHelp> cases = {
      {{"encrypt", "text"}, 325, 5,
       "  quvar encrypt text -r alice.qpub --text \"Armored\" --armor --out msg.quvar.asc"},
      {{"encrypt", "file"}, 332, 5,
       "  quvar encrypt file -r alice.qpub -i report.docx -o report.quvar --passphrase-file "
       "/dev/null"},
      {{"decrypt", "text"}, 538, 10,
       "  (run 'quvar mte' to learn about MTE-PQ5 and the tau datum)"},
      {{"decrypt", "file"}, 619, 10,
       "  (run 'quvar mte' to learn about MTE-PQ5 and the tau datum)"},
      {{"keygen"}, 0, 6,
       "  quvar keys generate --subject ci@example.org --passphrase-env KEY_PASS --out ci"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.front());
    const std::string& text = at(c.path).after_help();
    if (c.bytes != 0) {
      EXPECT_EQ(text.size(), c.bytes);
    }
    // The texts never end in '\n' (checked below), so the line count is the newline count plus
    // one: 5 lines means 4 newlines.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
              c.lines);
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("EXAMPLES:\n", 0), 0u);
    EXPECT_NE(text.back(), '\n');
    // If the text had no '\n', rfind would give npos, and npos + 1 wraps to 0, so the whole text
    // would be compared.
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.last_line);
  }
  // The stream subcommands and every other command show nothing after their arguments.
  for (const auto& path : std::vector<std::vector<std::string>>{
           {"encrypt", "stream"}, {"decrypt", "stream"}, {"keys", "public"}, {"pub"},
           {"cert", "issue"}, {"sign"}, {"tau", "generate"}, {"playground"}, {"bench"}}) {
    EXPECT_EQ(at(path).after_help(), "") << path.front();
  }
}

// Command order is the tag order the readers rely on; settings only on the ten holders.
TEST_F(CommandHelp, TreeOrderAndSettingsAgreeWithTheEnumeration) {
  // Top-level commands come in CommandTag order: the i-th subcommand must carry the name of tag i.
  const auto& subs = root_.subcommands();
  ASSERT_EQ(subs.size(), kCommandCount);
  const std::vector<std::string> holders = {"keys",    "cert",      "encrypt", "enc",
                                            "decrypt", "dec",       "container", "config",
                                            "trust",   "tau"};
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    const Command& c = subs[i];
    SCOPED_TRACE(c.name());
    EXPECT_EQ(c.name(), command_name(static_cast<CommandTag>(i)));
    EXPECT_FALSE(c.about().empty());
    // A command is in the holders list exactly when it requires a subcommand, shows help when
    // given no arguments, and has subcommands. None of their own subcommands may do either.
    const bool holder = std::find(holders.begin(), holders.end(), c.name()) != holders.end();
    EXPECT_EQ(c.is_subcommand_required(), holder);
    EXPECT_EQ(c.is_help_without_args(), holder);
    EXPECT_EQ(!c.subcommands().empty(), holder);
    for (const Command& s : c.subcommands()) {
      EXPECT_FALSE(s.is_subcommand_required()) << s.name();
      EXPECT_FALSE(s.is_help_without_args()) << s.name();
    }
  }
  auto names_of = [&](const char* cmd) {
    std::vector<std::string> v;
    for (const Command& s : at({cmd}).subcommands()) v.push_back(s.name());
    return v;
  };
  // Copies whatever names() returns into a vector of strings, so it compares equal to names_of's
  // result. "dec" is checked against the decrypt list because the alias shares its definition.
  auto as_vec = [](auto arr) { return std::vector<std::string>(arr.begin(), arr.end()); };
  EXPECT_EQ(names_of("keys"), as_vec(args::keys_subcommands().names()));
  EXPECT_EQ(names_of("cert"), as_vec(args::cert_subcommands().names()));
  EXPECT_EQ(names_of("trust"), as_vec(args::trust_subcommands().names()));
  EXPECT_EQ(names_of("container"), as_vec(args::container_subcommands().names()));
  EXPECT_EQ(names_of("encrypt"), as_vec(args::encrypt_subcommands().names()));
  EXPECT_EQ(names_of("dec"), as_vec(args::decrypt_subcommands().names()));
  EXPECT_EQ(names_of("config"), as_vec(args::config_subcommands().names()));
  EXPECT_EQ(names_of("tau"), as_vec(args::tau_subcommands().names()));
}

}  // namespace
}  // namespace quvar::cli
