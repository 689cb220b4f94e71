// Armor and dearmor: any file to ASCII armor and back, without keys.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/terminal_text.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/atomic_file.hpp"
#include "quvar/format/files.hpp"
#include "quvar/format/paths.hpp"
#include "quvar/format/records.hpp"
#include "files/file_helpers.hpp"
#include "files/read_file.hpp"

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

// Private keys and τ data hold wrapped secrets: their files are owner only, whatever the
// umask; anything else gets 0666 less the umask like any new file.
std::optional<mode_t> output_mode(ArmorKind kind, const fs::path& out) {
  const auto ext = format::path_extension(out);
  if (kind == ArmorKind::PrivateKey || ext == "qkey" || ext == "qtau") return format::kOwnerOnly;
  return std::nullopt;
}

// Replaces `out` as a whole (no existence check, no --force): a full disk or a kill leaves the
// old file, and a link at `out` is replaced, not written through.
Result<void, AppError> write_output(const fs::path& out, ByteView bytes, ArmorKind kind) {
  auto written = format::write_atomically(out, bytes, {.mode = output_mode(kind, out)});
  if (!written) return Err{AppError(fmt::format("failed to write {}", display_path(out)))};
  return {};
}

}  // namespace

CommandResult run_armor_command(const ArmorArgs& args, const RunContext&) {
  auto bytes = read_file_bytes(args.input);
  if (!bytes)
    return Err{read_failure(fmt::format("failed to read {}", display_path(args.input)),
                            bytes.error())};

  const ArmorKind kind = armor_kind_for(args.input);
  const std::string armored = format::armor_encode(*bytes, kind);
  const fs::path out = args.out ? *args.out : default_armor_output(args.input);

  QUVAR_CHECK(refuse_output_over_inputs(out, {args.input}));
  QUVAR_CHECK(write_output(out, as_bytes(armored), kind));
  QUVAR_CHECK(print_line(escape_control(fmt::format("Armored: {}", display_path(out)))));
  return 0;
}

CommandResult run_dearmor_command(const DearmorArgs& args, const RunContext&) {
  const std::string failed = fmt::format("failed to read {}", display_path(args.input));
  auto bytes = read_file_bytes(args.input);
  if (!bytes) return Err{read_failure(failed, bytes.error())};
  const std::string_view text = as_text(*bytes);
  if (!utf8_valid(text)) return Err{AppError(failed)};

  auto decoded = format::armor_decode(text);
  if (!decoded) return Err{AppError::context("dearmor failed", decoded.error().message())};

  const fs::path out = args.out ? *args.out : default_dearmor_output(args.input);
  // Writing the bytes over their own armor would destroy the original (both, should the
  // write fail).
  QUVAR_CHECK(refuse_output_over_inputs(out, {args.input}));
  QUVAR_CHECK(write_output(out, decoded->bytes, decoded->kind));
  QUVAR_CHECK(print_line(escape_control(fmt::format("Dearmored: {}", display_path(out)))));
  return 0;
}

}  // namespace quvar::cli
