#pragma once
// Runs a command line through /bin/sh, for tests that drive shells and tools (bash, zsh,
// fish, groff, script) rather than the quvar program itself (see run_quvar.hpp for that).
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace quvar::testing {

struct ShellResult {
  int status = -1;  // exit status; -1 when the shell could not start or was killed
  std::string out;
};

// Only standard output is captured; standard error stays the test's unless the line
// redirects it.
inline ShellResult run_shell_stdout(const std::string& line) {
  ShellResult r;
  FILE* p = ::popen(line.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Standard output and standard error together, in the order written.
inline ShellResult run_shell(const std::string& command) {
  return run_shell_stdout(command + " 2>&1");
}

// `env` settings, for the front of a command line, that keep a shell out of the user's home: the
// start-up files it reads and the state it writes go under `home` (which it may create) instead.
inline std::string own_home_env(const std::filesystem::path& home) {
  const std::string h = home.string();
  return "env HOME='" + h + "' XDG_CONFIG_HOME='" + h + "/.config' XDG_DATA_HOME='" + h +
         "/.local/share' XDG_CACHE_HOME='" + h + "/.cache' XDG_STATE_HOME='" + h +
         "/.local/state' ";
}

// Whether a program is on PATH.
inline bool have_program(const std::string& program) {
  return run_shell("command -v " + program + " >/dev/null").status == 0;
}

}  // namespace quvar::testing
