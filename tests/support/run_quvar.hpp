#pragma once
// Runs the built quvar program as a user would: arguments, environment, standard input and
// working directory in; exit status, standard output and standard error out.
//
// The child gets a clean environment (PATH only) plus what the test sets, so variables of the
// machine running the tests (QUVAR_HOME, NO_COLOR, ...) never leak in.
//
// The binary is QUVAR_BIN (a compile definition of the test target) unless the environment
// variable QUVAR_BIN names another one.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"

namespace quvar::testing {

struct RunOptions {
  // Variables set for the child on top of PATH; nullopt leaves the variable unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string stdin_data;
  std::optional<std::filesystem::path> cwd;
  // Standard output on a pseudo-terminal (raw mode, so bytes arrive unchanged).
  bool stdout_tty = false;
  // Standard output closed for reading before the program writes (a broken pipe).
  bool stdout_closed = false;
};

inline std::string quvar_binary() {
  if (const char* b = ::getenv("QUVAR_BIN"); b != nullptr && *b != '\0') return b;
#ifdef QUVAR_BIN
  return QUVAR_BIN;
#else
  return "build/quvar";
#endif
}

inline RunResult run_quvar(const std::vector<std::string>& args, const RunOptions& opts = {}) {
  ChildOptions o;
  o.env = opts.env;
  o.cwd = opts.cwd;
  o.stdin_data = opts.stdin_data;
  o.stdout_to = opts.stdout_closed ? Stdout::Closed
                : opts.stdout_tty  ? Stdout::RawTerminal
                                   : Stdout::Pipe;
  return run_program(quvar_binary(), args, std::move(o)).result;
}

}  // namespace quvar::testing
