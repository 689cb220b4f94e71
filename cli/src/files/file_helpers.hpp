#pragma once
// File operations several commands share: atomic output writes, default output names,
// accepting armor where raw bytes are expected, fingerprint texts and armored copies.
// Paths in messages are shown as text, bytes that are not UTF-8 replaced by U+FFFD.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "quvar/common/app_error.hpp"
#include "quvar/common/bytes.hpp"
#include "quvar/common/fingerprint.hpp"
#include "quvar/common/result.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/records.hpp"

namespace quvar::cli {

// The path's text form for messages (lossy UTF-8).
using format::display_path;

// Without `force` an existing `path` (links followed) fails with
// "file already exists: {path}. Use --force to overwrite.".
Result<void, AppError> check_output_free(const std::filesystem::path& path, bool force);

// check_output_free, then replaces `path` through the atomic writer (format/atomic_file.hpp;
// 0666 less the umask; a link at `path` is replaced, not followed). With `sync` (plaintexts)
// the data is on disk before the rename. Failures: "failed to write temp file {path}.tmp",
// "failed to rename {path}.tmp -> {path}"; either way the old target is untouched and no
// temporary file is left. Streamed outputs use format::AtomicFile with the same options.
Result<void, AppError> write_output_atomic(const std::filesystem::path& path, ByteView bytes,
                                           bool force, bool sync = false);

// `out` when given, else: secret.pdf -> secret.pdf.quvar, notes -> notes.quvar.
std::filesystem::path default_encrypt_output(const std::optional<std::filesystem::path>& out,
                                             const std::filesystem::path& input);
// `out` when given, else (case-sensitive): x.pdf.quvar -> x.pdf, x.pdf.quvar.asc -> x.pdf,
// anything else gets the extension "dec" (blob.bin -> blob.dec, blob -> blob.dec).
std::filesystem::path default_decrypt_output(const std::optional<std::filesystem::path>& out,
                                             const std::filesystem::path& input);
// `out` when given, else the input with ".qsig" appended: report.pdf -> report.pdf.qsig.
std::filesystem::path default_signature_output(const std::optional<std::filesystem::path>& out,
                                               const std::filesystem::path& input);

// Bytes starting with "-----BEGIN" are decoded as armor of any kind; everything else is
// returned unchanged. Failures: "armored file is not valid UTF-8", "dearmor failed: {msg}".
Result<Bytes, AppError> dearmor_if_armored(Bytes bytes);

// 64 hex digits (either case) -> 32 bytes. Failures: "invalid fingerprint hex" (odd length or
// a non-hex character), "fingerprint must be 32 bytes".
Result<Fingerprint, AppError> parse_fingerprint_hex(std::string_view text);

// Armors the file at `path` under `kind` into "{path}.asc", replaced as a whole through the
// atomic writer. An existing copy without `force` only prints the yellow warning
// "Armored file already exists: {copy}" to standard error and succeeds. The copy gets 0666
// less the umask, except for ArmorKind::PrivateKey: exactly 0600, also when an existing copy
// is overwritten. I/O failures carry the OS error's message (e.g. "No such file or directory
// (os error 2)").
Result<void, AppError> write_armored_copy(const std::filesystem::path& path, format::ArmorKind kind,
                                          bool force);

// True when both paths exist (links followed) and name the same file (device and inode).
// For refusing an output that is the command's own input.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Refuses, before anything is written, an output that is one of the files the command reads
// (is_same_file): "output file is the same as the input: {out}", or for one of its private
// keys "refusing to overwrite the private key file {key}". Inputs are checked in order, the
// private keys after them; absent ones are skipped.
Result<void, AppError> refuse_output_over_inputs(
    const std::filesystem::path& out,
    std::initializer_list<std::optional<std::filesystem::path>> inputs,
    std::initializer_list<std::optional<std::filesystem::path>> private_keys = {});

}  // namespace quvar::cli
