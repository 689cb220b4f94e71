#include "quvar/format/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quvar/format/file_ops.hpp"
#include "quvar/format/paths.hpp"
#include "quvar/format/records.hpp"

namespace quvar::format {
namespace fs = std::filesystem;

// ---------------------------------------------------------------- the seam

namespace {

FileOps real_ops() {
  return FileOps{
      [](const char* dir, int flags, mode_t mode) {
#ifdef O_TMPFILE
        return ::open(dir, O_TMPFILE | flags, mode);
#else
        (void)dir, (void)flags, (void)mode;
        errno = EOPNOTSUPP;
        return -1;
#endif
      },
      [](int fd, const char* name) {
        const std::string self = fmt::format("/proc/self/fd/{}", fd);
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW);
      },
      [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
      [](int fd) { return ::fsync(fd); },
      [](const char* from, const char* to) { return ::rename(from, to); },
  };
}

}  // namespace

FileOps& file_ops() {
  static FileOps ops = real_ops();
  return ops;
}

ScopedFileOps::ScopedFileOps(FileOps ops) : saved_(file_ops()) {
  FileOps& now = file_ops();
  if (ops.open_unnamed) now.open_unnamed = std::move(ops.open_unnamed);
  if (ops.link_unnamed) now.link_unnamed = std::move(ops.link_unnamed);
  if (ops.write) now.write = std::move(ops.write);
  if (ops.fsync) now.fsync = std::move(ops.fsync);
  if (ops.rename) now.rename = std::move(ops.rename);
}

ScopedFileOps::~ScopedFileOps() { file_ops() = std::move(saved_); }

// ---------------------------------------------------------------- helpers

namespace {

constexpr std::size_t kMaxWriteChunk = 2147483647;  // 2^31 - 1
constexpr int kNameAttempts = 32;

fs::path directory_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// A name next to `target` nobody can predict: "{name}.{16 hex}.tmp".
fs::path private_sibling(const fs::path& target) {
  unsigned char r[8] = {};
  std::size_t got = 0;
  while (got < sizeof r) {
    ssize_t n = ::getrandom(r + got, sizeof r - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // uniqueness, not secrecy, is what counts here: O_EXCL guards it
    }
    got += static_cast<std::size_t>(n);
  }
  std::string suffix = ".";
  for (unsigned char b : r) suffix += fmt::format("{:02x}", b);
  suffix += ".tmp";
  return path_with_suffix(target, suffix);
}

// Creates a fresh private sibling of `target` exclusively, never through a link; the
// descriptor, or -1 with errno.
int create_named(const fs::path& target, mode_t mode, fs::path& name) {
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kNameAttempts; ++attempt) {
    name = private_sibling(target);
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

// All `size` bytes of `from` into `to`, through the write seam.
bool copy_all(int from, int to, std::uint64_t size) {
  std::vector<unsigned char> buf(1 << 20);
  for (std::uint64_t done = 0; done < size;) {
    const ssize_t got = ::pread(from, buf.data(), buf.size(), static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // shorter than what was written
      return false;
    }
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = file_ops().write(to, buf.data() + put, static_cast<size_t>(got - put));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      put += n;
    }
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool proc_fd_available() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

// Opens an unnamed file in `dir`; -1 with errno when the file system cannot.
int open_unnamed(const fs::path& dir, mode_t mode) {
  // Linking it later goes through /proc; without it only a named temporary will do.
  if (!proc_fd_available()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd;
  do {
    // Readable too, for the copy made where it cannot be linked.
    fd = file_ops().open_unnamed(dir.c_str(), O_RDWR | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool unnamed_unsupported(int err) {
  // EISDIR: a kernel without O_TMPFILE sees a directory opened for writing.
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

void sync_directory(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the rename has happened; some file systems cannot sync a directory.
  (void)file_ops().fsync(fd);
  ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------- AtomicFile

AtomicFile::AtomicFile(fs::path target, Options options)
    : target_(std::move(target)), options_(std::move(options)) {
  if (options_.temp.empty()) options_.temp = path_with_suffix(target_, ".tmp");
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      options_(std::move(other.options_)),
      fd_(std::exchange(other.fd_, -1)),
      created_(std::exchange(other.created_, {})),
      unnamed_(other.unnamed_),
      failed_(std::exchange(other.failed_, true)),
      written_(other.written_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    options_ = std::move(other.options_);
    fd_ = std::exchange(other.fd_, -1);
    created_ = std::exchange(other.created_, {});
    unnamed_ = other.unnamed_;
    failed_ = std::exchange(other.failed_, true);
    written_ = other.written_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  failed_ = true;
  if (!created_.empty()) {
    // unlink() removes the name we made, never what a link there would point to.
    (void)::unlink(created_.c_str());
    created_.clear();
  }
  if (fd_ >= 0) {
    ::close(fd_);  // an unnamed temporary vanishes with its last descriptor
    fd_ = -1;
  }
}

FileWriteError AtomicFile::temp_error(IoError cause) const {
  return FileWriteError{
      fmt::format("{} {}", options_.temp_label, display_path(options_.temp)),
      CryptoError::io(std::move(cause))};
}

Result<AtomicFile, FileWriteError> AtomicFile::create(const fs::path& target, Options options) {
  AtomicFile f(target, std::move(options));
  const mode_t create_mode = f.options_.mode.value_or(0666);

  int fd = open_unnamed(directory_of(target), create_mode);
  if (fd >= 0) {
    f.unnamed_ = true;
  } else if (!unnamed_unsupported(errno)) {
    return Err{f.temp_error(IoError::last())};
  } else {
    fs::path name;
    fd = create_named(target, create_mode, name);
    if (fd < 0) return Err{f.temp_error(IoError::last())};
    f.created_ = std::move(name);
  }
  f.fd_ = fd;
  f.failed_ = false;

  if (f.options_.mode) {
    // Exact bits, whatever the umask, before any byte is in the file.
    while (::fchmod(fd, *f.options_.mode) != 0) {
      if (errno == EINTR) continue;
      IoError e = IoError::last();
      f.discard();
      return Err{f.temp_error(std::move(e))};
    }
  }
  return f;
}

Result<void, FileWriteError> AtomicFile::write(ByteView bytes) {
  if (failed_ || fd_ < 0) return Err{temp_error(IoError::from_errno(EBADF))};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min(bytes.size() - done, kMaxWriteChunk);
    const ssize_t n = file_ops().write(fd_, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      IoError e = IoError::last();
      discard();
      return Err{temp_error(std::move(e))};
    }
    if (n == 0) {
      discard();
      return Err{temp_error(IoError::other("failed to write whole buffer"))};
    }
    done += static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Result<void, FileWriteError> AtomicFile::flush() {
  if (failed_ || fd_ < 0) return Err{temp_error(IoError::from_errno(EBADF))};
  if (options_.sync) {
    while (file_ops().fsync(fd_) != 0) {
      if (errno == EINTR) continue;
      IoError e = IoError::last();
      discard();
      return Err{temp_error(std::move(e))};
    }
  }
  return {};
}

Result<void, FileWriteError> AtomicFile::name() {
  if (failed_ || fd_ < 0) return Err{temp_error(IoError::from_errno(EBADF))};
  auto fail = [this](IoError e) -> Result<void, FileWriteError> {
    discard();
    return Err{temp_error(std::move(e))};
  };
  if (unnamed_) {
    // Linking needs a fresh name; the rename then replaces the target in one step (linking
    // straight to the target would refuse an existing one).
    for (int attempt = 0; created_.empty() && attempt < kNameAttempts; ++attempt) {
      fs::path name = private_sibling(target_);
      if (file_ops().link_unnamed(fd_, name.c_str()) == 0) {
        created_ = std::move(name);
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (created_.empty()) {
      // Where linking is refused, a named copy does the same job.
      fs::path name;
      const int named = create_named(target_, options_.mode.value_or(0666), name);
      if (named < 0) return fail(IoError::last());
      created_ = std::move(name);
      // From here fd_ is the named copy, which discard() closes and removes.
      const int unnamed = std::exchange(fd_, named);
      const bool copied = (!options_.mode || ::fchmod(named, *options_.mode) == 0) &&
                          copy_all(unnamed, named, written_) &&
                          (!options_.sync || file_ops().fsync(named) == 0);
      const IoError e = IoError::last();
      ::close(unnamed);
      if (!copied) return fail(e);
    }
  }
  // Some file systems report a lost write only here.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return fail(IoError::last());
  return {};
}

Result<void, FileWriteError> AtomicFile::publish() {
  if (failed_ || created_.empty()) return Err{temp_error(IoError::from_errno(EBADF))};
  // rename() replaces a symbolic link at the target itself; it never follows it.
  if (file_ops().rename(created_.c_str(), target_.c_str()) != 0) {
    FileWriteError e{options_.rename_error.value_or(fmt::format(
                         "failed to rename {} -> {}", display_path(options_.temp),
                         display_path(target_))),
                     IoError::last()};
    discard();
    return Err{std::move(e)};
  }
  created_.clear();
  failed_ = true;  // done: nothing more to write or discard
  return {};
}

Result<void, FileWriteError> AtomicFile::commit() {
  QUVAR_CHECK(flush());
  QUVAR_CHECK(name());
  QUVAR_CHECK(publish());
  if (options_.sync) sync_directory(directory_of(target_));
  return {};
}

// ---------------------------------------------------------------- AtomicBundle

Result<void, FileWriteError> AtomicBundle::add(const fs::path& target, ByteView bytes,
                                               AtomicFileOptions options) {
  QUVAR_TRY(AtomicFile file, AtomicFile::create(target, std::move(options)));
  QUVAR_CHECK(file.write(bytes));
  files_.push_back(std::move(file));
  return {};
}

void AtomicBundle::add(AtomicFile file) { files_.push_back(std::move(file)); }

Result<void, FileWriteError> AtomicBundle::commit() {
  // Every temporary on disk, then under a name of ours, before any target changes; a failure
  // here drops them all (their destructors) and leaves every old file as it was. Naming comes
  // last so that the named temporaries a kill could strand exist only for the moment before
  // the renames.
  for (auto step : {&AtomicFile::flush, &AtomicFile::name}) {
    for (AtomicFile& f : files_) {
      auto done = (f.*step)();
      if (!done) {
        files_.clear();
        return done;
      }
    }
  }
  std::set<fs::path> dirs;
  for (AtomicFile& f : files_) {
    auto published = f.publish();
    if (!published) {
      files_.clear();
      return published;
    }
    if (f.options_.sync) dirs.insert(directory_of(f.target_));
  }
  files_.clear();
  for (const fs::path& d : dirs) sync_directory(d);
  return {};
}

// ---------------------------------------------------------------- whole buffer

Result<void, FileWriteError> write_atomically(const fs::path& target, ByteView bytes,
                                              AtomicFileOptions options) {
  QUVAR_TRY(AtomicFile file, AtomicFile::create(target, std::move(options)));
  QUVAR_CHECK(file.write(bytes));
  return file.commit();
}

}  // namespace quvar::format
