/*
 * Implements the shared file helpers. Outputs are checked for an existing file, and for clashes
 * with the command's own inputs, before being written through format::write_atomically. Default
 * output names are derived from the input path by its extension or suffix. Inputs are treated as
 * armored only when they start with the "-----BEGIN" marker. Errors from the format layer are
 * rewrapped as AppError, keeping their message text.
 */
#include "files/file_helpers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "quvar/cli/output.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/format/atomic_file.hpp"
#include "quvar/format/files.hpp"
#include "quvar/format/paths.hpp"
#include "files/read_file.hpp"
#include "files/paths.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;

// Plain byte comparison; an empty suffix always matches.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// With `force` the existence check is skipped entirely, so this cannot fail.
Result<void, AppError> check_output_free(const fs::path& path, bool force) {
  if (!force && path_exists(path)) return Err{already_exists(path, "--force to overwrite")};
  return {};
}

Result<void, AppError> write_output_atomic(const fs::path& path, ByteView bytes, bool force,
                                           bool sync) {
  // The check runs before the writer is called, so an existing target is refused before any
  // temporary file is made.
  QUVAR_CHECK(check_output_free(path, force));
  auto written = format::write_atomically(path, bytes, {.sync = sync});
  if (!written) return Err{AppError(std::move(written).error().message)};
  return {};
}

fs::path default_encrypt_output(const std::optional<fs::path>& out, const fs::path& input) {
  if (out) return *out;
  // The extension is kept and ".quvar" is added after it; only an input without one gets "quvar"
  // as its whole extension.
  auto ext = format::path_extension(input);
  if (ext) return format::path_with_extension(input, *ext + ".quvar");
  return format::path_with_extension(input, "quvar");
}

fs::path default_decrypt_output(const std::optional<fs::path>& out, const fs::path& input) {
  if (out) return *out;
  // The suffixes are ASCII, so judging the raw bytes agrees with judging the lossy text and
  // keeps a name that is not UTF-8 intact.
  std::string_view text = input.native();
  // Clearing the extension drops the final ".quvar": x.pdf.quvar becomes x.pdf.
  if (ends_with(text, ".quvar")) return format::path_with_extension(input, "");
  constexpr std::string_view kArmored = ".quvar.asc";
  if (ends_with(text, kArmored)) {
    while (ends_with(text, kArmored)) text.remove_suffix(kArmored.size());
    return fs::path(std::string(text));
  }
  return format::path_with_extension(input, "dec");
}

fs::path default_signature_output(const std::optional<fs::path>& out, const fs::path& input) {
  if (out) return *out;
  return format::path_with_suffix(input, ".qsig");
}

Result<Bytes, AppError> dearmor_if_armored(Bytes bytes) {
  constexpr std::string_view kBegin = "-----BEGIN";
  // Anything shorter than the marker or not starting with it is returned unchanged, without a
  // UTF-8 check.
  if (bytes.size() < kBegin.size() || !std::equal(kBegin.begin(), kBegin.end(), bytes.begin())) {
    return bytes;
  }
  std::string_view text = as_text(bytes);
  // Armor is text, so its bytes must be valid UTF-8 before they are handed to the decoder.
  if (!utf8_valid(text)) return Err{AppError("armored file is not valid UTF-8")};
  auto decoded = format::armor_decode(text);
  if (!decoded) return Err{AppError::context("dearmor failed", decoded.error().message())};
  return std::move(decoded.value().bytes);
}

Result<Fingerprint, AppError> parse_fingerprint_hex(std::string_view text) {
  auto fp = Fingerprint::parse(text);
  if (!fp) return Err{AppError(std::string(describe(fp.error())))};
  return *fp;
}

Result<void, AppError> write_armored_copy(const fs::path& path, format::ArmorKind kind,
                                          bool force) {
  // The source is read under the record-file bounds of read_record_bytes, not the payload limit.
  auto bytes = read_record_bytes(path);
  if (!bytes) return Err{AppError(bytes.error().message())};
  std::string armored = format::armor_encode(*bytes, kind);
  fs::path copy = format::path_with_suffix(path, ".asc");
  // An existing copy without `force` is not an error: the warning is printed and the caller goes
  // on as if the copy were written.
  if (!force && path_exists(copy)) {
    eprint_line(yellow(fmt::format("Armored file already exists: {}", display_path(copy))));
    return {};
  }
  // The armor of a private key holds the same wrapped secrets as the key file: owner only.
  std::optional<mode_t> mode;
  // For any other kind `mode` stays empty and the atomic writer's default mode applies.
  if (kind == format::ArmorKind::PrivateKey) mode = format::kOwnerOnly;
  auto written = format::write_atomically(copy, as_bytes(armored), {.mode = mode});
  if (!written) return Err{AppError(written.error().io_error().message())};
  return {};
}

bool is_same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  // If either stat fails, for example because the output does not exist yet, the paths are not the
  // same file and nothing is refused.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Comparing device and inode also catches a hard link or symlink that reaches the input under
  // another name.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<void, AppError> refuse_output_over_inputs(
    const fs::path& out, std::initializer_list<std::optional<fs::path>> inputs,
    std::initializer_list<std::optional<fs::path>> private_keys) {
  // Inputs are checked before private keys, so a path listed in both is reported as an input.
  for (const auto& in : inputs) {
    if (in && is_same_file(out, *in))
      return Err{AppError("output file is the same as the input: " + display_path(out))};
  }
  for (const auto& key : private_keys) {
    if (key && is_same_file(out, *key))
      return Err{AppError("refusing to overwrite the private key file " + display_path(*key))};
  }
  return {};
}

}  // namespace quvar::cli
