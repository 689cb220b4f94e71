#pragma once
// The fixture shared by commands_test.cpp and commands_refusal_test.cpp: command lines through
// the real command tree and parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "command_table.hpp"
#include "quvar/cli/root.hpp"

namespace quvar::cli {

// Failure output names the command instead of dumping bytes.
inline void PrintTo(const ParsedCommand& c, std::ostream* os) {
  *os << "ParsedCommand(" << command_name(command_tag(c)) << ")";
}

}  // namespace quvar::cli

namespace quvar::cli::command_line {

// The three ids a command can share with the global options.
struct SharedGlobals {
  bool json = false;
  bool force = false;
  std::optional<SuiteArg> suite;
};

struct Parsed {
  ParsedCommand command;
  GlobalOptions globals;
};

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : {"QUVAR_HOME", "QUVAR_CONFIG", "QUVAR_PROVIDER"}) {
      if (const char* v = std::getenv(var)) saved_.emplace_back(var, v);
      ::unsetenv(var);
    }
  }
  void TearDown() override {
    for (const char* var : {"QUVAR_HOME", "QUVAR_CONFIG", "QUVAR_PROVIDER"}) ::unsetenv(var);
    for (auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }

  static Result<Parsed, ParseError> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "quvar");
    const Command root = build_cli_command();  // after the environment is settled
    auto matches = try_parse(root, args);
    if (!matches.ok()) return Err{std::move(matches).error()};
    QUVAR_TRY(auto command, read_command(*matches));
    QUVAR_TRY(auto globals, global_options_from_matches(*matches));
    return Parsed{std::move(command), std::move(globals)};
  }

  static std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace quvar::cli::command_line
