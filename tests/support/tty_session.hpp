#pragma once
// Runs the built quvar program with a pseudo-terminal as its controlling terminal, for tests
// of prompts: the test waits for a prompt on the terminal and types the answer. Standard error
// (and, on request, standard input) is the terminal; standard output is a pipe of its own.
//
// The terminal keeps its default settings (canonical input, echo, "\n" shown as "\r\n"), so
// the transcript holds the prompts and whatever the terminal echoed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
  TtySession(const std::vector<std::string>& args, const TtyOptions& opts = {}) {
    using detail::check;
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0, "openpt");
    const std::string slave_name = ::ptsname(master_);
    int out_pipe[2];
    check(::pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");

    const std::string bin = quvar_binary();
    std::vector<std::string> env_strings = {"PATH=/usr/local/bin:/usr/bin:/bin"};
    for (const auto& [name, value] : opts.env)
      if (value) env_strings.push_back(name + "=" + *value);
    std::vector<std::string> argv_strings = {bin};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
      ::setsid();  // a new session: the terminal opened next becomes the controlling one
      const int slave = ::open(slave_name.c_str(), O_RDWR);
      if (slave < 0) ::_exit(125);
      const int null_in = ::open("/dev/null", O_RDONLY);
      ::dup2(opts.stdin_tty ? slave : null_in, 0);
      ::dup2(out_pipe[1], 1);
      ::dup2(slave, 2);
      ::signal(SIGPIPE, SIG_DFL);
      if (opts.cwd && ::chdir(opts.cwd->c_str()) != 0) ::_exit(126);
      ::execve(bin.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    out_ = out_pipe[0];
  }
  ~TtySession() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      int ws = 0;
      ::waitpid(pid_, &ws, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (out_ >= 0) ::close(out_);
  }
  TtySession(const TtySession&) = delete;
  TtySession& operator=(const TtySession&) = delete;

  // Waits until `text` appears on the terminal after what earlier calls consumed; false on a
  // timeout or when the program has closed the terminal first.
  bool expect(const std::string& text,
              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto at = transcript_.find(text, consumed_); at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return false;
    }
  }

  // Types on the terminal.
  void type(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(master_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      detail::check(n > 0, "write to terminal");
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads everything until the program ends and gives its exit status and standard output;
  // standard error is in transcript().
  RunResult finish() {
    while (pump(20000)) {
    }
    int ws = 0;
    while (::waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return RunResult{status_, out_text_, transcript_};
  }

  const std::string& transcript() const { return transcript_; }

 private:
  // One round of reading from the terminal and the output pipe; false once both are closed
  // or nothing came within the time.
  bool pump(int timeout_ms) {
    pollfd p[2] = {{master_open_ ? master_ : -1, POLLIN, 0}, {out_, POLLIN, 0}};
    if (!master_open_ && out_ < 0) return false;
    int r;
    do {
      r = ::poll(p, 2, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    char buf[4096];
    if (master_open_ && p[0].revents != 0) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0)
        transcript_.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        master_open_ = false;  // EIO: the program is gone
    }
    if (out_ >= 0 && p[1].revents != 0) {
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n > 0) {
        out_text_.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(out_);
        out_ = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool master_open_ = true;
  int out_ = -1;
  int status_ = -1;
  std::string transcript_;
  std::size_t consumed_ = 0;
  std::string out_text_;
};

}  // namespace quvar::testing
