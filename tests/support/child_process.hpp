#pragma once
// Runs a program, or a function of the test, in a child process: arguments, environment,
// working directory and standard input in; exit status, standard output, standard error and
// what was written to the terminal out.
//
// On request the child runs in a session of its own, with no controlling terminal or with a
// fresh pseudo-terminal as its controlling one; prompts on that terminal are answered as a
// user would type, from a script or step by step (expect, type). The terminal keeps its
// default settings (canonical input, echo, "\n" shown as "\r\n").
//
// A run to the end (finish) has a deadline: a child still running then is killed and the run
// says so, so a prompt that never comes fails a test instead of hanging it. A child that runs
// beside the test (a server) is read, waited for and stopped by the test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quvar::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Environment variables; nullopt leaves a variable unset.
using EnvVars = std::vector<std::pair<std::string, std::optional<std::string>>>;

enum class Session {
  Inherited,   // the test's own session and terminal
  NoTerminal,  // a session of its own without a controlling terminal
  Terminal,    // a session of its own with a fresh pseudo-terminal as controlling terminal
};
enum class Stdin { Data, Null, Terminal };  // Data: a pipe carrying ChildOptions::stdin_data
enum class Stdout {
  Pipe,
  RawTerminal,  // a pseudo-terminal of its own in raw mode (bytes arrive unchanged)
  Closed,       // a pipe nobody reads (a broken pipe)
};
enum class Stderr { Pipe, Terminal };

// A prompt and what is typed once it shows on the terminal.
struct Answer {
  std::string prompt;          // looked for after the previous answer's prompt
  std::string text;            // typed as it is (add the "\n")
  bool after_echo_off = true;  // wait until the child has switched echo off
};

struct ChildOptions {
  EnvVars env;  // programs only: the whole environment is these, with PATH unless given
  std::optional<std::filesystem::path> cwd;
  Session session = Session::Inherited;
  Stdin stdin_from = Stdin::Data;
  std::string stdin_data;
  Stdout stdout_to = Stdout::Pipe;
  Stderr stderr_to = Stderr::Pipe;  // Terminal and Stdin::Terminal need Session::Terminal
  std::vector<Answer> answers;
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
};

struct ChildRun {
  RunResult result;
  std::string terminal;     // everything written to the controlling terminal
  bool echo_after = false;  // the terminal's echo setting once the child had ended
  bool timed_out = false;   // killed at the deadline
};

namespace detail {
inline void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}
}  // namespace detail

class Child {
 public:
  // Starts `program` with `args` after its name.
  Child(const std::string& program, const std::vector<std::string>& args, ChildOptions opts)
      : opts_(std::move(opts)) {
    std::vector<std::string> env;
    bool path_given = false;
    for (const auto& [name, value] : opts_.env) {
      path_given = path_given || name == "PATH";
      if (value) env.push_back(name + "=" + *value);
    }
    if (!path_given) env.insert(env.begin(), "PATH=/usr/local/bin:/usr/bin:/bin");
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    start(nullptr, &argv, &env);
  }
  // Runs `body` in a copy of this process; what it returns is the exit status.
  Child(const std::function<int()>& body, ChildOptions opts) : opts_(std::move(opts)) {
    start(&body, nullptr, nullptr);
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      reap(0);
    }
    for (int fd : {in_, out_, err_, master_, slave_})
      if (fd >= 0) ::close(fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& terminal() const { return run_.terminal; }

  // For a child that runs beside the test (a server): what it has written so far.
  const RunResult& output() {
    while (pump(0)) {
    }
    return run_.result;
  }
  // Its exit status once it has ended by itself within `timeout`, else none.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      reap(WNOHANG);
      if (reaped_) return run_.result.status;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      pump(10);
    }
  }
  bool running() {
    reap(WNOHANG);
    return !reaped_;
  }
  // Kills it (SIGKILL) and waits for it, unless it has ended already.
  void stop() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      reap(0);
    }
  }

  // Waits until `text` shows on the terminal after what earlier calls (and answers) found;
  // false on a timeout or once the terminal is closed without it.
  bool expect(const std::string& text,
              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto at = run_.terminal.find(text, seen_); at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || master_ < 0 || master_closed_) return false;
      pump(std::min<int>(static_cast<int>(left.count()), 100));
      if (!pipes_open()) reap(WNOHANG);
      if (reaped_) drain_terminal();  // then one last look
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

  // Whether the terminal has echo switched off (the master sees the terminal's settings).
  bool echo_off() const {
    termios t{};
    return master_ >= 0 && ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) == 0;
  }

  // Answers the scripted prompts and reads everything until the child has ended.
  ChildRun finish() {
    const auto deadline = start_time_ + opts_.timeout;
    while (!done()) {
      answer_next();
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        run_.timed_out = true;
        break;
      }
      pump(next_answer_ < opts_.answers.size() ? 20 : 100);
      if (!pipes_open()) reap(WNOHANG);
    }
    reap(0);
    drain_terminal();
    if (master_ >= 0) {
      termios t{};
      run_.echo_after = ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    return run_;
  }

 private:
  // Once the child has ended: what the terminal still holds.
  void drain_terminal() {
    if (master_ < 0 || slave_ < 0) return;
    close_fd(slave_);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while (!master_closed_ && (n = ::read(master_, buf, sizeof buf)) > 0)
      run_.terminal.append(buf, static_cast<std::size_t>(n));
    master_closed_ = true;
  }

  void start(const std::function<int()>* body, std::vector<std::string>* argv_s,
             std::vector<std::string>* env_s) {
    using detail::check;
    const bool tty = opts_.session == Session::Terminal;
    if (!tty && (opts_.stdin_from == Stdin::Terminal || opts_.stderr_to == Stderr::Terminal))
      throw std::logic_error("a terminal for standard streams needs Session::Terminal");
    ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test

    std::string slave_name;
    if (tty) {
      master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      check(master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0, "openpt");
      slave_name = ::ptsname(master_);
      // Held open here until the child has ended: a master whose terminal nobody has opened
      // yet reads as hung up.
      slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      check(slave_ >= 0, "open pts");
    }
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (opts_.stdin_from == Stdin::Data) check(::pipe2(in_pipe, O_CLOEXEC) == 0, "pipe");
    if (opts_.stdout_to == Stdout::RawTerminal) {
      out_pipe[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      check(out_pipe[0] >= 0 && ::grantpt(out_pipe[0]) == 0 && ::unlockpt(out_pipe[0]) == 0,
            "openpt");
      out_pipe[1] = ::open(::ptsname(out_pipe[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
      check(out_pipe[1] >= 0, "open pts");
      termios t{};
      ::tcgetattr(out_pipe[1], &t);
      ::cfmakeraw(&t);
      ::tcsetattr(out_pipe[1], TCSANOW, &t);
    } else {
      check(::pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
      if (opts_.stdout_to == Stdout::Closed) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
      }
    }
    if (opts_.stderr_to == Stderr::Pipe) check(::pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");

    std::vector<char*> argv, envp;
    if (argv_s) {
      for (auto& s : *argv_s) argv.push_back(s.data());
      argv.push_back(nullptr);
      for (auto& s : *env_s) envp.push_back(s.data());
      envp.push_back(nullptr);
    }

    start_time_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
      // A function child keeps this process's descriptors: drop the parent's ends so that
      // standard input can end.
      for (int fd : {master_, slave_, in_pipe[1], out_pipe[0], err_pipe[0]})
        if (fd >= 0) ::close(fd);
      // The signals a user sends from a terminal act as on a program started from a shell,
      // whatever the test runner ignores or blocks (other dispositions are inherited on
      // purpose: an ignored SIGXFSZ is how a test fills the disk).
      for (int sig : {SIGINT, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (opts_.session != Session::Inherited) ::setsid();
      int slave = -1;
      if (tty) {
        slave = ::open(slave_name.c_str(), O_RDWR);
        if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(125);
      }
      switch (opts_.stdin_from) {
        case Stdin::Data:
          ::dup2(in_pipe[0], 0);
          break;
        case Stdin::Null: {
          const int null_in = ::open("/dev/null", O_RDONLY);
          ::dup2(null_in, 0);
          if (null_in > 2) ::close(null_in);
          break;
        }
        case Stdin::Terminal:
          ::dup2(slave, 0);
          break;
      }
      ::dup2(out_pipe[1], 1);
      ::dup2(opts_.stderr_to == Stderr::Terminal ? slave : err_pipe[1], 2);
      if (slave > 2) ::close(slave);
      if (opts_.cwd && ::chdir(opts_.cwd->c_str()) != 0) ::_exit(126);
      if (body) {
        int status = 121;
        try {
          status = (*body)();
        } catch (...) {
        }
        ::_exit(status);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]})
      if (fd >= 0) ::close(fd);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    if (in_ >= 0 && opts_.stdin_data.empty()) close_fd(in_);
  }

  static void close_fd(int& fd) {
    ::close(fd);
    fd = -1;
  }

  bool pipes_open() const { return out_ >= 0 || err_ >= 0; }
  // Both outputs have ended and the child is gone.
  bool done() const { return !pipes_open() && reaped_; }

  void answer_next() {
    if (next_answer_ >= opts_.answers.size() || master_ < 0) return;
    const Answer& a = opts_.answers[next_answer_];
    const auto at = run_.terminal.find(a.prompt, seen_);
    if (at == std::string::npos || (a.after_echo_off && !echo_off())) return;
    seen_ = at + a.prompt.size();
    ++next_answer_;
    if (::write(master_, a.text.data(), a.text.size()) < 0) {
    }  // a child that is gone shows in its result
  }

  // One round of feeding standard input and reading whatever is ready; false when nothing was.
  bool pump(int timeout_ms) {
    pollfd p[4] = {{out_, POLLIN, 0},
                   {err_, POLLIN, 0},
                   {master_closed_ ? -1 : master_, POLLIN, 0},
                   {in_, POLLOUT, 0}};
    if (::poll(p, 4, timeout_ms) <= 0) return false;
    std::string* sinks[3] = {&run_.result.out, &run_.result.err, &run_.terminal};
    int* fds[3] = {&out_, &err_, &master_};
    for (int i = 0; i < 3; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char buf[65536];
      const ssize_t got = ::read(*fds[i], buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A terminal reports EIO once nobody holds it; the master stays open for its settings.
        if (i == 2)
          master_closed_ = true;
        else
          close_fd(*fds[i]);
      }
    }
    if (in_ >= 0 && p[3].revents != 0) {
      const ssize_t put =
          ::write(in_, opts_.stdin_data.data() + written_, opts_.stdin_data.size() - written_);
      if (put > 0) written_ += static_cast<std::size_t>(put);
      if (put < 0 && errno != EINTR) written_ = opts_.stdin_data.size();
      if (written_ == opts_.stdin_data.size()) close_fd(in_);
    }
    return true;
  }

  void reap(int flags) {
    if (reaped_) return;
    int ws = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &ws, flags)) < 0 && errno == EINTR) {
    }
    if (r != pid_) return;
    reaped_ = true;
    run_.result.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }

  ChildOptions opts_;
  std::chrono::steady_clock::time_point start_time_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1, out_ = -1, err_ = -1, master_ = -1, slave_ = -1;
  bool master_closed_ = false;
  std::size_t written_ = 0;
  std::size_t seen_ = 0;  // the terminal up to here was matched already
  std::size_t next_answer_ = 0;
  ChildRun run_;
};

// Runs `program` to its end.
inline ChildRun run_program(const std::string& program, const std::vector<std::string>& args,
                            ChildOptions opts = {}) {
  return Child(program, args, std::move(opts)).finish();
}

// Runs `body` in a child to its end; what it returns is the exit status.
inline ChildRun run_in_child(const std::function<int()>& body, ChildOptions opts = {}) {
  return Child(body, std::move(opts)).finish();
}

}  // namespace quvar::testing
