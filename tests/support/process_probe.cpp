// Preloaded into the quvar program by end-to-end tests (LD_PRELOAD). It watches two process
// properties a test cannot see from outside. It announces itself with "probe: loaded".
//  - every attempt to start a thread, from the program or any shared library, is refused and
//    reported as "probe: thread started";
//  - at exit, an ignored SIGPIPE is reported as "probe: SIGPIPE ignored": an ignored signal
//    survives exec, so a child the program starts would inherit it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {
void say(const char* text, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<std::size_t>(n);
  }
}

__attribute__((constructor)) void announce() {
  static const char kText[] = "probe: loaded\n";
  say(kText, sizeof kText - 1);
}

__attribute__((destructor)) void report_at_exit() {
  struct sigaction sa {};
  if (::sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) {
    static const char kText[] = "probe: SIGPIPE ignored\n";
    say(kText, sizeof kText - 1);
  }
}
}  // namespace

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                              void*) noexcept {
  static const char kText[] = "probe: thread started\n";
  say(kText, sizeof kText - 1);
  return EAGAIN;
}
