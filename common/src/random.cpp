/*
 * Fills a buffer from the kernel's getrandom, looping until every byte is written.
 */
#include "quvar/common/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "quvar/common/secret.hpp"

namespace quvar {

Result<void, IoError> os_random(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than asked for, and EINTR retries the same call.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      IoError e = IoError::last();
      // On failure the partly filled buffer is wiped, so no partial random output remains.
      secure_wipe(out.data(), out.size());
      return Err{std::move(e)};
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace quvar
