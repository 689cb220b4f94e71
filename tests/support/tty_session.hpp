#pragma once
// Runs the built quvar program with a pseudo-terminal as its controlling terminal, for tests
// of prompts: the test waits for a prompt on the terminal and types the answer. Standard error
// (and, on request, standard input) is the terminal; standard output is a pipe of its own.
//
// The terminal keeps its default settings (canonical input, echo, "\n" shown as "\r\n"), so
// the transcript holds the prompts and whatever the terminal echoed.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/run_quvar.hpp"

namespace quvar::testing {

struct TtyOptions {
  // Variables on top of PATH; nullopt leaves the variable unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::filesystem::path> cwd;
  // Standard input on the terminal too; otherwise it reads /dev/null.
  bool stdin_tty = false;
};

class TtySession {
 public:
  TtySession(const std::vector<std::string>& args, const TtyOptions& opts = {})
      : child_(quvar_binary(), args,
               ChildOptions{.env = opts.env,
                            .cwd = opts.cwd,
                            .session = Session::Terminal,
                            .stdin_from = opts.stdin_tty ? Stdin::Terminal : Stdin::Null,
                            .stderr_to = Stderr::Terminal}) {}

  // Waits until `text` appears on the terminal after what earlier calls consumed; false on a
  // timeout or when the program has closed the terminal first.
  bool expect(const std::string& text,
              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return child_.expect(text, timeout);
  }

  // Types on the terminal.
  void type(const std::string& text) { child_.type(text); }

  // Reads everything until the program ends and gives its exit status and standard output;
  // standard error is in transcript().
  RunResult finish() {
    const ChildRun run = child_.finish();
    return RunResult{run.result.status, run.result.out, run.terminal};
  }

  const std::string& transcript() const { return child_.terminal(); }

 private:
  Child child_;
};

}  // namespace quvar::testing
