#include "quvar/common/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "quvar/common/utf8.hpp"

namespace quvar {

Result<std::string, IoError> read_utf8_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{IoError::last()};
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const IoError e = IoError::last();
      ::close(fd);
      return Err{e};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!utf8_valid(text)) return Err{IoError::other("stream did not contain valid UTF-8")};
  return text;
}

}  // namespace quvar
