#pragma once
// Runs a command line through /bin/sh, for tests that drive shells and tools (bash, zsh,
// fish, groff, script) rather than the quvar program itself (see run_quvar.hpp for that).
// A path or other outside text reaches a shell line only through shell_quote (sh, bash, zsh)
// or fish_quote (fish), whatever characters it holds.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace quvar::testing {

// One word of a POSIX shell line (sh, bash, zsh) that stands for `text` exactly: single-quoted,
// each ' written '\''. Takes a path or any other text.
inline std::string shell_quote(const std::filesystem::path& text) {
  std::string out = "'";
  for (char c : text.native()) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The same for fish, whose single quotes also give \\ and \' their meaning.
inline std::string fish_quote(const std::filesystem::path& text) {
  std::string out = "'";
  for (char c : text.native()) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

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
  return "env HOME=" + shell_quote(home) + " XDG_CONFIG_HOME=" + shell_quote(home / ".config") +
         " XDG_DATA_HOME=" + shell_quote(home / ".local" / "share") +
         " XDG_CACHE_HOME=" + shell_quote(home / ".cache") +
         " XDG_STATE_HOME=" + shell_quote(home / ".local" / "state") + " ";
}

// Whether a program is on PATH.
inline bool have_program(const std::string& program) {
  return run_shell("command -v " + program + " >/dev/null").status == 0;
}

}  // namespace quvar::testing
