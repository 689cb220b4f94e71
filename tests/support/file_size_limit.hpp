#pragma once
// A full disk, or a kill in the middle of a write, for the programs a test starts: within the
// scope a write that would make a file larger than the limit fails (EFBIG, as ENOSPC would on a
// full disk) or kills the writing program outright (SIGXFSZ). The limit is the process's
// RLIMIT_FSIZE, which started programs inherit; it touches no pipe, only files.
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <stdexcept>

namespace quvar::testing {

class ScopedFileSizeLimit {
 public:
  enum class Then {
    Fail,  // the write fails with EFBIG
    Kill,  // the program that writes is killed by SIGXFSZ, as by kill -9 at that point
  };

  ScopedFileSizeLimit(std::uint64_t bytes, Then then) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_limit_) != 0 ||
        ::getrlimit(RLIMIT_CORE, &saved_core_) != 0)
      throw std::runtime_error("getrlimit");
    // A killed program leaves no core file among the files a test looks at.
    struct rlimit no_core = saved_core_;
    no_core.rlim_cur = 0;
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0) throw std::runtime_error("setrlimit");
    struct sigaction sa {};
    // Ignoring the signal is inherited through exec (writes fail); a handler is not (the
    // started program gets the default action and dies). This process itself only ever sees
    // failing writes.
    sa.sa_handler = then == Then::Fail ? SIG_IGN : [](int) {};
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGXFSZ, &sa, &saved_action_) != 0) throw std::runtime_error("sigaction");
    struct rlimit lim = saved_limit_;
    lim.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("setrlimit");
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    ::setrlimit(RLIMIT_CORE, &saved_core_);
    ::sigaction(SIGXFSZ, &saved_action_, nullptr);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  struct rlimit saved_limit_ {};
  struct rlimit saved_core_ {};
  struct sigaction saved_action_ {};
};

}  // namespace quvar::testing
