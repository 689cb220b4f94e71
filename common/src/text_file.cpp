#include "quvar/common/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "quvar/common/secret.hpp"
#include "quvar/common/unique_fd.hpp"
#include "quvar/common/utf8.hpp"

namespace quvar {
namespace {

IoError too_large(std::size_t limit) {
  return IoError::refusal("file is larger than " + std::to_string(limit) + " bytes");
}

}  // namespace

Result<void, IoError> read_record_file(const std::filesystem::path& path, std::size_t limit,
                                       const std::function<void(std::span<const char>)>& take,
                                       RecordSource source) {
  const bool listed = source == RecordSource::Listed;
  int raw;
  // A listed entry must not hold the listing up: O_NONBLOCK opens a FIFO without waiting for
  // a writer (it is refused below). A named FIFO waits for its writer, and its reads wait
  // for data rather than finding none yet.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (listed ? O_NONBLOCK : 0);
  do {
    raw = ::open(path.c_str(), flags);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return Err{IoError::last()};
  const UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err{IoError::last()};
  if (S_ISDIR(st.st_mode)) return Err{IoError::from_errno(EISDIR)};
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > limit) return Err{too_large(limit)};
  } else if (listed) {
    return Err{IoError::refusal("not a regular file")};
  }
  // Pipes, devices and files that report no size (as those of /proc do) are held to the
  // limit while read.
  std::size_t total = 0;
  SecretArray<65536> buf;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{IoError::last()};
    }
    if (n == 0) return {};
    total += static_cast<std::size_t>(n);
    if (total > limit) return Err{too_large(limit)};
    take(std::span<const char>(reinterpret_cast<const char*>(buf.data()),
                               static_cast<std::size_t>(n)));
  }
}

Result<std::string, IoError> read_utf8_file(const std::filesystem::path& path,
                                            std::size_t limit, RecordSource source) {
  std::string text;
  QUVAR_CHECK(read_record_file(
      path, limit, [&](std::span<const char> piece) { text.append(piece.data(), piece.size()); },
      source));
  if (!utf8_valid(text)) return Err{IoError::other("stream did not contain valid UTF-8")};
  return text;
}

}  // namespace quvar
