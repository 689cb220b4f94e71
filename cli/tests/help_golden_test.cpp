// Pins the one help layout: about, Usage line, Commands, Arguments and Options with aligned
// columns and the [default: …], [env: …] and [possible values: …] notes, after-help last.
#include <gtest/gtest.h>

#include "golden.hpp"
#include "quvar/cli/parser.hpp"
#include "quvar/cli/root.hpp"
#include "quvar/cli/suite_arg.hpp"
#include "sample_tree.hpp"

namespace quvar::cli {
namespace {

using testing::expect_golden;

// Built anew on each call, so every test parses a fresh tree. The global provider option carries a
// default, an env variable and the global mark at once. keys inspect has a required path
// positional beside an optional one, and generate has an after_help of its own, so each help note
// and section appears on some page.
Command sample_tree() {
  return sample::root("A sample tool", "A sample tool\n\nA longer description of it.")
      .after_help("EXAMPLES:\n  tool keys generate --suite pq3\n")
      .version("0.1.0")
      .arg(sample::home())
      .arg(Arg::option("provider")
               .default_value("auto")
               .env("SAMPLE_PROVIDER")
               .global()
               .help("Provider"))
      .arg(sample::suite())
      .arg(sample::json())
      .arg(sample::force())
      .subcommand(sample::init())
      .subcommand(
          sample::keys()
              .subcommand(sample::generate("Identity", "Expiry in days (0 = never)")
                              .arg(Arg::flag("ask_passphrase").help("Prompt for passphrase"))
                              .after_help("EXAMPLES:\n  tool keys generate -s alice@example.org"))
              .subcommand(Command("inspect")
                              .about("Inspect a key file")
                              .arg(Arg::positional("path").path().required().help("Key file"))
                              .arg(Arg::positional("extra").help("Optional extra"))))
      .subcommand(sample::sign());
}

std::string help(const Command& root, std::vector<std::string> path, bool long_form) {
  // Renders with "tool" as the program name in the Usage line, whatever the root is called.
  auto h = render_help(root, path, long_form, "tool");
  // Records a failure but keeps going, so value_or("") still lets the golden comparison run and
  // report as well.
  EXPECT_TRUE(h.has_value());
  return h.value_or("");
}

TEST(HelpGolden, SampleTree) {
  const Command t = sample_tree();
  expect_golden("sample_root_short.txt", help(t, {}, false));
  expect_golden("sample_root_long.txt", help(t, {}, true));
  expect_golden("sample_keys.txt", help(t, {"keys"}, false));
  expect_golden("sample_keys_generate.txt", help(t, {"keys", "generate"}, false));
  expect_golden("sample_keys_leaf.txt", help(t, {"keys", "inspect"}, false));
  expect_golden("sample_init.txt", help(t, {"init"}, false));
  expect_golden("sample_sign.txt", help(t, {"sign"}, false));
  // A "help" path renders the page of the built-in help command, while an unknown path such as
  // "nope" yields no page at all.
  expect_golden("sample_help_command.txt", help(t, {"help"}, false));
  EXPECT_FALSE(render_help(t, {"nope"}, false, "tool").has_value());
}

TEST(HelpGolden, SampleErrors) {
  std::string all;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tool", "--suite", "pq4", "init"},
        std::vector<std::string>{"tool", "sign", "--in", "x"},
        std::vector<std::string>{"tool", "sign"},
        std::vector<std::string>{"tool", "keys", "--json"},
        std::vector<std::string>{"tool", "keys", "generate", "--expires-days", "-5"},
        std::vector<std::string>{"tool", "kyes"}}) {
    // Each line here is meant to be rejected. The transcript pairs the command line with the
    // parser's rendered error, and all of them go into one golden file.
    auto r = try_parse(sample_tree(), args);
    ASSERT_FALSE(r.ok());
    all += "$";
    // Starts at index 1 so the program name is dropped: {"tool", "sign"} becomes "$ sign",
    // followed on the next line by its error text.
    for (std::size_t i = 1; i < args.size(); ++i) all += " " + args[i];
    all += "\n" + r.error().render() + "\n";
  }
  expect_golden("sample_errors.txt", all);
}

TEST(HelpGolden, RootCommand) {
  const Command root = build_root_command();
  auto h = render_help(root, {}, false, "quvar");
  auto l = render_help(root, {}, true, "quvar");
  // ASSERT rather than EXPECT, because both results are dereferenced right after.
  ASSERT_TRUE(h && l);
  expect_golden("root_short.txt", *h);
  expect_golden("root_long.txt", *l);
}

}  // namespace
}  // namespace quvar::cli
