/*
 * InputFile opens a path once and serves reads by offset. Regular files with a positive size are
 * read on demand through pread on the kept descriptor. Anything else is read whole into memory
 * when it is opened, and reads are then copied from that buffer. read_next and read_all are built
 * on read_at, which records its failure in error_. OutputFile wraps format::AtomicFile and keeps
 * its first write failure, so later writes are refused and commit reports that failure. The target
 * path is checked for an existing file only at commit.
 */
#include "files/file_stream.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "files/file_helpers.hpp"
#include "quvar/format/paths.hpp"
#include "files/read_file.hpp"

namespace quvar::cli {

namespace fs = std::filesystem;

// The source's descriptor is set to -1 so that its destructor does not close the descriptor now
// owned here.
InputFile::InputFile(InputFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      size_(o.size_),
      next_(o.next_),
      whole_(std::move(o.whole_)),
      error_(std::move(o.error_)) {}

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    // The descriptor held before the move is closed first; the self-move check keeps the
    // descriptor being taken over from being closed.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
    next_ = o.next_;
    whole_ = std::move(o.whole_);
    error_ = std::move(o.error_);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<InputFile, crypto::CryptoError> InputFile::open(const fs::path& path) {
  using crypto::CryptoError;
  InputFile f;
  do {
    // An open interrupted by a signal is retried rather than reported.
    f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (f.fd_ < 0 && errno == EINTR);
  if (f.fd_ < 0) return Err{CryptoError::io(IoError::last())};
  struct stat st {};
  // Returning an error destroys `f`, whose destructor closes the descriptor that was just opened.
  if (::fstat(f.fd_, &st) != 0) return Err{CryptoError::io(IoError::last())};
  // Reading a directory fails; say so now rather than halfway through a command.
  if (S_ISDIR(st.st_mode)) return Err{CryptoError::io(IoError::from_errno(EISDIR))};
  // A regular file that claims no size may still have content (/proc): read it whole.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // The size is taken once here; every later read is bounds-checked against it, so a file that
    // grows is read only up to this length.
    f.size_ = static_cast<std::uint64_t>(st.st_size);
    ::posix_fadvise(f.fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return f;
  }
  // Pipes, devices and sizeless files are read up to kMaxWholeInputBytes, and size_ becomes the
  // number of bytes actually obtained.
  QUVAR_TRY(Bytes all, read_fd_upto(f.fd_, kMaxWholeInputBytes));
  f.size_ = all.size();
  f.whole_ = std::move(all);
  return f;
}

bool InputFile::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  // Written so that nothing can overflow: with size 10, offset 8 and n 4, the remaining 2 is less
  // than 4 and the read is refused.
  if (offset > size_ || n > size_ - offset) {
    error_ = IoError::other("input changed while it was read");
    return false;
  }
  if (whole_) {
    std::memcpy(out, whole_->data() + offset, n);
    return true;
  }
  while (n > 0) {
    // pread may return fewer bytes than asked, so the loop advances the buffer and offset and asks
    // again for the rest.
    const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = IoError::last();
      return false;
    }
    // The file shrank after its size was taken.
    if (got == 0) {
      error_ = IoError::other("input changed while it was read");
      return false;
    }
    out += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool InputFile::read_next(std::span<std::uint8_t> out) {
  // next_ advances only after a successful read, so a failure leaves the position where it was.
  if (!read_at(next_, out.data(), out.size())) return false;
  next_ += out.size();
  return true;
}

Result<Bytes, crypto::CryptoError> InputFile::read_all() {
  // The buffer is moved out, and whole_ is left empty.
  if (whole_) return std::exchange(whole_, std::nullopt).value();
  // The limit is checked before allocating, so an oversized file is refused before anything is
  // read.
  if (size_ > kMaxWholeInputBytes)
    return Err{crypto::CryptoError::file_too_large(size_, kMaxWholeInputBytes)};
  Bytes all;
  try {
    all.resize(static_cast<std::size_t>(size_));
  } catch (const std::bad_alloc&) {
    return Err{out_of_memory()};
  }
  // read_at sets error_ whenever it returns false, so dereferencing error_ here is valid.
  if (!read_at(0, all.data(), all.size())) return Err{crypto::CryptoError::io(*error_)};
  return all;
}

Result<OutputFile, AppError> OutputFile::create(const fs::path& path, bool sync) {
  auto file = format::AtomicFile::create(path, {.sync = sync});
  if (!file) return Err{AppError(std::move(file).error().message)};
  return OutputFile(std::move(file).value());
}

bool OutputFile::write(ByteView bytes) {
  // After the first failure, every further write returns false without touching the file.
  if (error_) return false;
  if (auto r = file_.write(bytes); !r) {
    error_ = AppError(std::move(r).error().message);
    return false;
  }
  return true;
}

AppError OutputFile::error() const {
  // This fallback text is used only when no failure has been recorded.
  return error_ ? *error_ : AppError("failed to write temp file");
}

Result<void, AppError> OutputFile::commit(bool force) {
  if (error_) return Err{*error_};
  // Checking at commit time also catches a file created at the target while the output was being
  // written; discard drops the temporary file.
  if (auto free = check_output_free(file_.target(), force); !free) {
    file_.discard();
    return free;
  }
  auto done = file_.commit();
  if (!done) return Err{AppError(std::move(done).error().message)};
  return {};
}

bool InPlaceSink::write(ByteView bytes) {
  // The check subtracts to avoid overflow and needs at_ to be no more than the buffer size.
  // memmove is used because the source may overlap the buffer when decrypting in place.
  if (bytes.size() > buffer_.size() - at_) return false;
  std::memmove(buffer_.data() + at_, bytes.data(), bytes.size());
  at_ += bytes.size();
  return true;
}

Result<void, AppError> write_raw_stdout(ByteView bytes) {
  // Empty input skips fwrite but still flushes standard output.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
    return Err{AppError(IoError::last().message())};
  if (std::fflush(stdout) != 0) return Err{AppError(IoError::last().message())};
  return {};
}

}  // namespace quvar::cli
