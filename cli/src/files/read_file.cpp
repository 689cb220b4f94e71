/*
 * Provides bounded whole-input reads built on one loop, read_into, which reads in 64 KiB chunks
 * and refuses the input once the limit is passed. read_file_bytes adds opening the path and an
 * early size check for regular files; read_fd_upto runs the loop on a descriptor the caller owns.
 * Record files go through read_record_file. read_failure turns read errors into command messages.
 */
#include "files/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <span>
#include <variant>

#include "quvar/common/unique_fd.hpp"

namespace quvar::cli {
namespace {

using crypto::CryptoError;

// Appends what `fd` yields to `data`, never more than one byte past the limit: that byte is
// enough to refuse. Memory running out first is a refusal too, the buffer given back.
Result<Bytes, CryptoError> read_into(int fd, std::uint64_t limit, Bytes data) try {
  std::uint8_t buf[65536];
  for (;;) {
    // room is one more than the limit still allows: with limit 100 and 95 bytes held, room is 6.
    // This requires data.size() <= limit, which every call here keeps.
    const std::uint64_t room = limit - data.size() + 1;
    const std::size_t want = room < sizeof buf ? static_cast<std::size_t>(room) : sizeof buf;
    const ssize_t got = ::read(fd, buf, want);
    if (got > 0) {
      // Receiving all of `room` means the input has passed the limit by one byte; that byte is not
      // stored, and the input is refused.
      if (static_cast<std::uint64_t>(got) == room)
        return Err{CryptoError::file_too_large(limit + 1, limit)};
      // A failing allocation here throws bad_alloc, which the function-try-block turns into
      // out_of_memory().
      data.insert(data.end(), buf, buf + got);
    } else if (got == 0) {
      return data;
    } else if (errno != EINTR) {
      return Err{CryptoError::io(IoError::last())};
    }
  }
} catch (const std::bad_alloc&) {
  return Err{out_of_memory()};
}

}  // namespace

CryptoError out_of_memory() { return CryptoError::io(IoError::refusal("out of memory")); }

Result<Bytes, CryptoError> read_fd_upto(int fd, std::uint64_t limit) {
  return read_into(fd, limit, Bytes{});
}

Result<Bytes, CryptoError> read_file_bytes(const std::filesystem::path& path,
                                           std::uint64_t limit) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return Err{CryptoError::io(IoError::last())};
  const UniqueFd fd(raw);
  Bytes data;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A regular file whose reported size exceeds the limit is refused before any byte is read.
    if (size > limit) return Err{CryptoError::file_too_large(size, limit)};
    try {
      // The reservation is only a hint; read_into still enforces the limit if the file grows after
      // fstat.
      data.reserve(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return Err{out_of_memory()};
    }
  }
  // UniqueFd closes the descriptor whatever read_into returns.
  return read_into(fd.get(), limit, std::move(data));
}

Result<Bytes, IoError> read_record_bytes(const std::filesystem::path& path) {
  Bytes data;
  // Pieces are appended in the order read_record_file delivers them.
  QUVAR_CHECK(read_record_file(path, kMaxRecordFileBytes, [&](std::span<const char> piece) {
    data.insert(data.end(), piece.begin(), piece.end());
  }));
  return data;
}

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  auto bytes = read_record_bytes(path);
  if (!bytes) return std::nullopt;
  // The bytes are copied as chars, with no UTF-8 check.
  return std::string(bytes->begin(), bytes->end());
}

Result<Bytes, IoError> read_fd_bytes(int fd) {
  Bytes data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    // No limit applies here, unlike read_fd_upto; reading continues until end of input or a
    // non-EINTR error.
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      data.insert(data.end(), buf, buf + got);
    } else if (got == 0) {
      return data;
    } else if (errno != EINTR) {
      return Err{IoError::last()};
    }
  }
}

AppError read_failure(std::string message, const IoError& e) {
  // Without a refusal, the OS error text is not appended; only `message` is shown.
  if (!e.refused) return AppError(std::move(message));
  return AppError::context(message, e.text);
}

AppError read_failure(std::string message, const CryptoError& e) {
  // FileTooLarge adds its own message, an Io error with an IoError source goes through the IoError
  // overload, and any other error gives `message` alone.
  if (e.kind() == CryptoError::Kind::FileTooLarge) return AppError::context(message, e.message());
  if (e.kind() == CryptoError::Kind::Io) {
    if (const auto source = e.source(); source && std::holds_alternative<IoError>(*source))
      return read_failure(std::move(message), std::get<IoError>(*source));
  }
  return AppError(std::move(message));
}

}  // namespace quvar::cli
