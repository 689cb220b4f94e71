/*
 * Reads a passphrase from a file, an environment variable or the controlling terminal and returns
 * it as a SecretString. Bytes are collected in SecretBuffer, which wipes its old storage as it
 * grows. For the terminal, the tty is opened and HiddenInput turns echo off before the prompt is
 * written. The line is then read byte by byte up to a line feed. HiddenInput's destructor, or a
 * signal handler if a signal comes first, puts back the saved settings. The signal state is global
 * to the file and serves one prompt at a time.
 */
#include "unlock/passphrase.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>

#include "quvar/common/text_file.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/format/records.hpp"
#include "files/read_file.hpp"

namespace quvar::cli {
namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// A byte buffer for secrets that wipes every buffer it leaves behind when it grows.
class SecretBuffer {
 public:
  void push(const std::uint8_t* p, std::size_t n) {
    if (size_ + n > buf_.size()) {
      // Capacity grows to the largest of 64, twice the old capacity, or the size needed: one byte
      // into an empty buffer allocates 64, and a full 64-byte buffer grows to 128.
      SecretBytes bigger(std::max<std::size_t>({64, buf_.size() * 2, size_ + n}));
      std::copy_n(buf_.data(), size_, bigger.data());
      buf_ = std::move(bigger);  // the old buffer is wiped on release
    }
    std::copy_n(p, n, buf_.data() + size_);
    size_ += n;
  }
  std::size_t size() const { return size_; }
  const std::uint8_t* data() const { return buf_.data(); }
  // Never grows the size: an n above the current size leaves it unchanged.
  void truncate(std::size_t n) { size_ = std::min(size_, n); }
  // Leaves the buffer empty; its bytes move into the returned SecretString.
  SecretString finish() {
    buf_.truncate(size_);
    size_ = 0;
    return SecretString(std::move(buf_));
  }

 private:
  SecretBytes buf_;
  std::size_t size_ = 0;
};

Result<SecretString, IoError> read_passphrase_file(const std::filesystem::path& path) {
  SecretBuffer text;
  // Each piece read is appended straight into the secret buffer, up to kMaxRecordFileBytes in all;
  // a read error returns early.
  QUVAR_CHECK(read_record_file(path, kMaxRecordFileBytes, [&](std::span<const char> piece) {
    text.push(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
  }));
  std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
  if (!utf8_valid(view)) return Err{IoError::other(std::string(kNotUtf8))};
  std::size_t end = view.size();
  while (end > 0 && (view[end - 1] == '\r' || view[end - 1] == '\n')) --end;
  text.truncate(end);
  return text.finish();
}

// The terminal's settings while a hidden line is read, for the signal handlers to restore.
// One prompt at a time on the single command thread.
int g_tty_fd = -1;
termios g_saved{};
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
// g_previous[i] holds the disposition replaced for kRestoreSignals[i]; the shared index pairs
// them.
struct sigaction g_previous[std::size(kRestoreSignals)];

// Restores the terminal, puts back this signal's previous disposition and raises the signal again,
// so the process reacts as it would have without the prompt.
void restore_terminal_and_reraise(int sig) {
  if (g_tty_fd >= 0) ::tcsetattr(g_tty_fd, TCSANOW, &g_saved);
  for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
    if (kRestoreSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);  // delivered once this handler returns (the signal is blocked meanwhile)
}

// Echo off (the final line feed still echoed) from construction to destruction, also when a
// signal ends the process.
class HiddenInput {
 public:
  HiddenInput(int fd, const termios& saved) {
    g_tty_fd = fd;
    g_saved = saved;
    struct sigaction sa {};
    sa.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND resets the disposition to the default on entry, so the re-raise cannot loop
    // back into this handler even if no entry matches.
    sa.sa_flags = SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      ::sigaction(kRestoreSignals[i], &sa, &g_previous[i]);
      // A signal the process ignores stays ignored.
      if (g_previous[i].sa_handler == SIG_IGN)
        ::sigaction(kRestoreSignals[i], &g_previous[i], nullptr);
    }
    termios hidden = saved;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden.c_lflag |= ECHONL;
    // A failure is recorded rather than returned; the object still exists, so its destructor
    // restores the saved settings anyway.
    ok_ = ::tcsetattr(fd, TCSANOW, &hidden) == 0;
    if (!ok_) error_ = IoError::last();
  }
  ~HiddenInput() {
    ::tcsetattr(g_tty_fd, TCSANOW, &g_saved);
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      // Put back what was there unless the handler has already done so.
      struct sigaction current {};
      ::sigaction(kRestoreSignals[i], nullptr, &current);
      // Only a handler still in place is replaced; once the handler has run, the previous
      // disposition is already back.
      if (current.sa_handler == restore_terminal_and_reraise) {
        ::sigaction(kRestoreSignals[i], &g_previous[i], nullptr);
      }
    }
    // Marks that no prompt is active, so a later signal leaves this descriptor alone.
    g_tty_fd = -1;
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;

  bool ok() const { return ok_; }
  const IoError& error() const { return error_; }

 private:
  bool ok_ = false;
  IoError error_;
};

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  // Constructed before HiddenInput in read_hidden_line, so it is destroyed after it: the terminal
  // is restored before the descriptor closes.
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

Result<void, IoError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // A partial write continues with the rest of the text, and an EINTR retries the same call.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{IoError::last()};
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<SecretString, IoError> read_hidden_line(std::string_view prompt, const char* tty_path) {
  int fd;
  do {
    // O_NOCTTY keeps the tty from becoming the controlling terminal, and O_CLOEXEC keeps the
    // descriptor out of child processes; an EINTR retries the open.
    fd = ::open(tty_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err{IoError::last()};
  FdCloser closer(fd);

  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return Err{IoError::last()};
  // Echo goes off before the prompt shows, so nothing typed after it can be echoed.
  HiddenInput hidden(fd, saved);
  if (!hidden.ok()) return Err{hidden.error()};
  QUVAR_CHECK(write_all(fd, prompt));

  SecretBuffer line;
  for (;;) {
    std::uint8_t c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) return Err{IoError::last()};  // EINTR included: an interrupted prompt ends
    if (n == 0) return Err{IoError::other("unexpected end of file")};
    if (c == '\n') break;
    line.push(&c, 1);
    // Clears the stack copy of each byte once it is stored.
    c = 0;
  }
  std::size_t end = line.size();
  // Only one trailing CR is removed: a typed line "ab\r\r" yields "ab\r".
  if (end > 0 && line.data()[end - 1] == '\r') line.truncate(end - 1);
  std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
  if (!utf8_valid(text)) return Err{IoError::other(std::string(kNotUtf8))};
  return line.finish();
}

Result<SecretString, AppError> read_passphrase(
    std::string_view prompt, const std::optional<std::filesystem::path>& passphrase_file,
    const std::optional<std::string>& passphrase_env, bool ask) {
  if (passphrase_file) {
    auto read = read_passphrase_file(*passphrase_file);
    if (!read) {
      return Err{read_failure(fmt::format("failed to read passphrase file: {}",
                                          format::display_path(*passphrase_file)),
                              read.error())};
    }
    return std::move(read).value();
  }
  if (passphrase_env) {
    const std::string& name = *passphrase_env;
    // A name the environment cannot hold (empty, with "=" or NUL) is never set.
    const char* value = nullptr;
    // The two-character view keeps the NUL, which a plain string literal would treat as its end.
    if (!name.empty() && name.find_first_of(std::string_view("=\0", 2)) == std::string::npos) {
      value = std::getenv(name.c_str());
    }
    if (value == nullptr || !utf8_valid(value)) {
      return Err{AppError(fmt::format("env var '{}' not set or not valid UTF-8", name))};
    }
    // An empty value is accepted and gives an empty passphrase.
    return SecretString(std::string_view(value));
  }
  // With ask set, the prompt is tried even when standard input is not a terminal, since the line
  // is read from the tty path and not from descriptor 0.
  if (!ask && ::isatty(0) == 0) {
    return Err{AppError(
        "no passphrase source: use --passphrase-file, --passphrase-env, or --ask-passphrase")};
  }
  auto line = read_hidden_line(fmt::format("{}: ", prompt));
  // The IoError detail is dropped; the caller only sees the fixed message.
  if (!line) return Err{AppError("failed to read passphrase from terminal")};
  return std::move(line).value();
}

Result<SecretString, AppError> read_new_passphrase(std::string_view prompt) {
  auto first = read_hidden_line(fmt::format("{}: ", prompt));
  if (!first) return Err{AppError("failed to read passphrase")};
  auto second = read_hidden_line(fmt::format("Confirm {}: ", prompt));
  if (!second) return Err{AppError("failed to read passphrase confirmation")};
  // SecretString::equals compares the two directly, so neither is copied out for the comparison.
  if (!first->equals(*second)) return Err{AppError("passphrases do not match")};
  return std::move(first).value();
}

}  // namespace quvar::cli
