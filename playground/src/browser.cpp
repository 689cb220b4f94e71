// The URL opener, started without a shell and not waited for.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "quvar/playground/playground.hpp"

extern char** environ;

namespace quvar::playground {

namespace {
#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif
}  // namespace

Result<void, std::string> launch_browser(const std::string& url) {
  // A short-lived middle process starts the opener and exits at once; the opener is then
  // nobody's child here and is reaped by the system, so no zombie stays behind and nothing
  // waits on it. Only the middle process is collected, right away.
  const pid_t middle = ::fork();
  if (middle < 0) return Err{std::string("fork failed: ") + std::strerror(errno)};
  if (middle == 0) {
    std::string arg0(kOpener), arg1(url);
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t opener = 0;
    const int rc = ::posix_spawnp(&opener, kOpener, nullptr, nullptr, argv, environ);
    ::_exit(rc == 0 ? 0 : 127);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0) {
    if (errno != EINTR) return Err{std::string("waitpid failed: ") + std::strerror(errno)};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Err{std::string("cannot start ") + kOpener};
  }
  return {};
}

}  // namespace quvar::playground
