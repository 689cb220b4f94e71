#pragma once
// Runs the built quvar program as a user would: arguments, environment, standard input and
// working directory in; exit status, standard output and standard error out.
//
// The child gets a clean environment (PATH only) plus what the test sets, so variables of the
// machine running the tests (QUVAR_HOME, NO_COLOR, ...) never leak in.
//
// The binary is QUVAR_BIN (a compile definition of the test target) unless the environment
// variable QUVAR_BIN names another one.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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

namespace detail {
inline void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}
}  // namespace detail

inline RunResult run_quvar(const std::vector<std::string>& args, const RunOptions& opts = {}) {
  using detail::check;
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

  int in_pipe[2], out_pipe[2], err_pipe[2];
  check(::pipe2(in_pipe, O_CLOEXEC) == 0, "pipe");
  check(::pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
  check(::pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");

  int out_read = out_pipe[0], out_write = out_pipe[1];
  if (opts.stdout_tty) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    out_read = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(out_read >= 0 && ::grantpt(out_read) == 0 && ::unlockpt(out_read) == 0, "openpt");
    out_write = ::open(::ptsname(out_read), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(out_write >= 0, "open pts");
    termios t{};
    ::tcgetattr(out_write, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(out_write, TCSANOW, &t);
  }
  if (opts.stdout_closed) {
    ::close(out_read);
    out_read = -1;
  }

  const pid_t pid = ::fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_write, 1);
    ::dup2(err_pipe[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    if (opts.cwd && ::chdir(opts.cwd->c_str()) != 0) ::_exit(126);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_write);
  ::close(err_pipe[1]);

  // Feed stdin and drain both outputs together so neither side can block the other.
  RunResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (opts.stdin_data.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int fds[2] = {out_read, err_pipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  ::signal(SIGPIPE, SIG_IGN);
  while (fds[0] >= 0 || fds[1] >= 0 || in_fd >= 0) {
    pollfd p[3];
    int n = 0;
    for (int fd : fds) p[n++] = {fd, POLLIN, 0};
    p[n++] = {in_fd, POLLOUT, 0};
    if (::poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      check(false, "poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || p[i].revents == 0) continue;
      char buf[65536];
      const ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {  // a pty reports EIO once the child is gone
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
    if (in_fd >= 0 && p[2].revents != 0) {
      const ssize_t put = ::write(in_fd, opts.stdin_data.data() + written,
                                  opts.stdin_data.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 && errno != EINTR) written = opts.stdin_data.size();
      if (written == opts.stdin_data.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace quvar::testing
