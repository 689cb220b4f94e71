#pragma once
// The root command "quvar": its texts, settings and the 15 global options, and the global
// values read back after parsing.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quvar/cli/parser.hpp"
#include "quvar/cli/suite_arg.hpp"
#include "quvar/common/result.hpp"

namespace quvar::cli {

inline constexpr const char* kVersion = "1.2.0";
inline constexpr const char* kCreditLine = "The quvar developers";

// The root without its commands: name, group "Cli", the two settings, the 15 global options
// (environment fallbacks QUVAR_CONFIG, QUVAR_HOME and QUVAR_PROVIDER read now), about, long
// about, after-help, version and author.
Command build_root_command();
// The whole tree: the root with the commands of the command table, in its order (built with
// the command line's handlers, cli/src/command_table.cpp).
Command build_cli_command();

// One man page: its file name and roff text.
struct ManPageFile {
  std::string file;
  std::string text;
};
// The man pages of the whole tree (root): the program's page "quvar.1", which lists the
// commands, the exit statuses and the files, then one page "quvar-{command}.1" per top-level
// command in the tree's order, each describing its subcommands in full.
std::vector<ManPageFile> man_pages(const Command& root);

// The 15 global values, in their order.
struct GlobalOptions {
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> home;
  std::string provider = "auto";
  std::optional<SuiteArg> suite;
  bool json = false;
  std::string color = "auto";
  bool quiet = false;
  bool verbose = false;
  bool debug = false;
  bool no_progress = false;
  bool yes = false;
  bool force = false;
  bool strict = false;
  bool compat = false;
  bool insecure_allow_mock = false;
  bool operator==(const GlobalOptions&) const = default;
};

// Reads the globals from the root's matches (after the command was taken out).
Result<GlobalOptions, ParseError> global_options_from_matches(const Matches& root);

}  // namespace quvar::cli
