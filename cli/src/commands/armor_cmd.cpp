// Armor and dearmor: any file to ASCII armor and back, without keys.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/text_file.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/files.hpp"
#include "quvar/format/paths.hpp"
#include "quvar/format/records.hpp"
#include "support/file_helpers.hpp"
#include "support/read_file.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using format::ArmorKind;
using format::display_path;

// The label follows the extension, compared exactly (k.QKEY is a message).
ArmorKind armor_kind_for(const fs::path& input) {
  const auto ext = format::path_extension(input);
  if (!ext) return ArmorKind::Message;
  if (*ext == "qkey") return ArmorKind::PrivateKey;
  if (*ext == "qpub") return ArmorKind::PublicKey;
  if (*ext == "qcert") return ArmorKind::Certificate;
  if (*ext == "qsig") return ArmorKind::Signature;
  return ArmorKind::Message;
}

// a/alice.qkey -> a/alice.qkey.asc, notes -> notes.asc, .profile -> .profile.asc.
fs::path default_armor_output(const fs::path& input) {
  const auto ext = format::path_extension(input);
  if (!ext) return format::path_with_extension(input, "asc");
  return format::path_with_extension(input, utf8_lossy(*ext) + ".asc");
}

// m.qsig.asc -> m.qsig, x.asc.asc -> x, msg.txt -> msg, note -> note.
fs::path default_dearmor_output(const fs::path& input) {
  std::string text = utf8_lossy(input.native());
  constexpr std::string_view kAsc = ".asc";
  if (std::string_view(text).ends_with(kAsc)) {
    while (std::string_view(text).ends_with(kAsc)) text.resize(text.size() - kAsc.size());
    return fs::path(text);
  }
  return format::path_with_extension(fs::path(text), "");
}

// Created or truncated in place with 0666 less the umask, like any plain write.
bool write_plain(const fs::path& path, ByteView bytes) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0;
}

AppError failed_to_write(const fs::path& path) {
  return AppError(fmt::format("failed to write {}", display_path(path)));
}

}  // namespace

CommandResult run_armor_command(const ArmorArgs& args, const Cli&) {
  auto bytes = read_file_bytes(args.input);
  if (!bytes) return Err{AppError(fmt::format("failed to read {}", display_path(args.input)))};

  const ArmorKind kind = armor_kind_for(args.input);
  const std::string armored = format::armor_encode(*bytes, kind);
  const fs::path out = args.out ? *args.out : default_armor_output(args.input);

  // The armor of a private key holds its wrapped secrets: owner only, like the key file.
  if (kind == ArmorKind::PrivateKey) {
    if (!format::write_file_with_mode(out, as_bytes(armored), format::kOwnerOnly))
      return Err{failed_to_write(out)};
  } else if (!write_plain(out, as_bytes(armored))) {
    return Err{failed_to_write(out)};
  }
  QUVAR_CHECK(print_line(fmt::format("Armored: {}", display_path(out))));
  return 0;
}

CommandResult run_dearmor_command(const DearmorArgs& args, const Cli&) {
  auto text = read_utf8_file(args.input);
  if (!text) return Err{AppError(fmt::format("failed to read {}", display_path(args.input)))};

  auto decoded = format::armor_decode(*text);
  if (!decoded) return Err{AppError::context("dearmor failed", decoded.error().message())};

  const fs::path out = args.out ? *args.out : default_dearmor_output(args.input);
  // Writing the bytes over their own armor would destroy the original (both, should the
  // write fail).
  if (is_same_file(out, args.input))
    return Err{AppError("output file is the same as the input: " + display_path(out))};
  if (!write_plain(out, decoded->bytes)) return Err{failed_to_write(out)};
  QUVAR_CHECK(print_line(fmt::format("Dearmored: {}", display_path(out))));
  return 0;
}

}  // namespace quvar::cli
