/*
 * Reads a file through POSIX open and read in 64 KiB chunks until end of file. Calls cut short by
 * a signal are retried, and the descriptor is closed on success and on failure.
 */
#include "read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quvar::cli {

Result<Bytes, IoError> read_file_bytes(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err{IoError::last()};
  Bytes out;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Captured before close, which can change errno.
      const IoError e = IoError::last();
      ::close(fd);
      return Err{e};
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

}  // namespace quvar::cli
