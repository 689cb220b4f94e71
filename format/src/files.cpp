#include "quvar/format/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fmt/format.h>

#include "quvar/format/records.hpp"

namespace quvar::format {
namespace {

constexpr std::size_t kMaxWriteChunk = 2147483647;  // 2^31 - 1

Result<void, CryptoError> fail_and_close(int fd) {
  IoError e = IoError::last();
  ::close(fd);
  return Err{CryptoError::io(std::move(e))};
}

// Mode (if any), bytes, optional flush, close. Takes ownership of fd.
Result<void, CryptoError> fill(int fd, ByteView bytes, std::optional<mode_t> mode, bool sync) {
  if (mode) {
    while (::fchmod(fd, *mode) != 0) {
      if (errno != EINTR) return fail_and_close(fd);
    }
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t chunk = std::min(bytes.size() - done, kMaxWriteChunk);
    ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_and_close(fd);
    }
    if (n == 0) {
      ::close(fd);
      return Err{CryptoError::io(IoError::other("failed to write whole buffer"))};
    }
    done += static_cast<std::size_t>(n);
  }
  if (sync) {
    while (::fsync(fd) != 0) {
      if (errno != EINTR) return fail_and_close(fd);
    }
  }
  ::close(fd);  // the data is written; an error from closing changes nothing
  return {};
}

void sync_parent_directory(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the rename has happened; some file systems cannot sync a directory.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void, CryptoError> write_file_with_mode(const std::filesystem::path& path, ByteView bytes,
                                               mode_t mode, bool sync) {
  int fd;
  do {
    // Created with its final bits already: a reader that opened a briefly wider file would
    // keep its descriptor after the fchmod.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err{CryptoError::io(IoError::last())};
  return fill(fd, bytes, mode, sync);
}

Result<void, CryptoError> write_world_readable_file(const std::filesystem::path& path,
                                                    ByteView bytes) {
  return write_file_with_mode(path, bytes, kWorldReadable);
}

Result<void, CryptoError> write_owner_only_file(const std::filesystem::path& path, ByteView bytes,
                                                bool sync) {
  return write_file_with_mode(path, bytes, kOwnerOnly, sync);
}

Result<void, CryptoError> write_fresh_file(const std::filesystem::path& temp, ByteView bytes,
                                           std::optional<mode_t> mode, bool sync) {
  // unlink() removes a link itself, never what it points to.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    return Err{CryptoError::io(IoError::last())};
  }
  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode.value_or(0666));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err{CryptoError::io(IoError::last())};
  return fill(fd, bytes, mode, sync);
}

std::string FileWriteError::cause_message() const {
  if (const auto* c = std::get_if<CryptoError>(&cause)) return c->message();
  return std::get<IoError>(cause).message();
}

Result<void, FileWriteError> write_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp,
                                                   ByteView bytes, std::optional<mode_t> mode,
                                                   bool sync, std::string_view temp_label) {
  auto written = write_fresh_file(temp, bytes, mode, sync);
  if (!written) {
    return Err{FileWriteError{fmt::format("{} {}", temp_label, display_path(temp)),
                              std::move(written).error()}};
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return Err{FileWriteError{
        fmt::format("failed to rename {} -> {}", display_path(temp), display_path(target)),
        IoError::last()}};
  }
  if (sync) sync_parent_directory(target);
  return {};
}

}  // namespace quvar::format
