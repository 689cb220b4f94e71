#pragma once
// Cli: the parsed command line, the chosen command and the 15 global values.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "quvar/cli/commands.hpp"
#include "quvar/cli/root.hpp"
#include "quvar/cli/suite_arg.hpp"

namespace quvar::cli {

struct Cli {
  CliCommand command;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> home;
  std::string provider = "auto";
  std::optional<SuiteArg> suite;
  bool json = false;
  std::string color = "auto";  // accepted and stored; changes nothing
  bool quiet = false;
  bool verbose = false;
  bool debug = false;
  bool no_progress = false;
  bool yes = false;
  bool force = false;
  bool strict = false;  // accepted and stored; changes nothing
  bool compat = false;  // accepted and stored; changes nothing
  bool insecure_allow_mock = false;
  bool operator==(const Cli&) const = default;
};

inline Cli make_cli(CliCommand command, GlobalOptions g) {
  Cli c;
  c.command = std::move(command);
  c.config = std::move(g.config);
  c.home = std::move(g.home);
  c.provider = std::move(g.provider);
  c.suite = g.suite;
  c.json = g.json;
  c.color = std::move(g.color);
  c.quiet = g.quiet;
  c.verbose = g.verbose;
  c.debug = g.debug;
  c.no_progress = g.no_progress;
  c.yes = g.yes;
  c.force = g.force;
  c.strict = g.strict;
  c.compat = g.compat;
  c.insecure_allow_mock = g.insecure_allow_mock;
  return c;
}

}  // namespace quvar::cli
