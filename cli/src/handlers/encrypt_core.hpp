#pragma once
// The part of encryption that text, file and stream share: the recipient, the suite, the
// optional signature, the τ datum and sealing. Kept apart from the handlers so the sealing
// refusals can be reached without a plaintext on disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "quvar/cli/cli.hpp"
#include "quvar/cli/run_context.hpp"
#include "quvar/cli/suite_arg.hpp"
#include "quvar/common/app_error.hpp"
#include "quvar/common/bytes.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/suite.hpp"
#include "files/file_stream.hpp"

namespace quvar::cli {

struct SealOptions {
  std::filesystem::path recipient;
  std::optional<SuiteArg> suite;
  // Signing and the τ datum; the stream form has neither.
  std::optional<std::filesystem::path> sign_key;
  std::optional<std::filesystem::path> sign_passphrase_file;
  std::optional<std::filesystem::path> tau;
  std::optional<std::string> tau_passphrase_env;
  bool allow_tau = true;
};

struct SealedMessage {
  Bytes container;
  std::string recipient_subject;
  crypto::SuiteId suite = crypto::kDefaultSuite;
  bool is_signed = false;
};

struct FileSealSummary {
  std::uint64_t container_bytes = 0;
  std::string recipient_subject;
  crypto::SuiteId suite = crypto::kDefaultSuite;
  bool is_signed = false;
};

// Seals the input file into `out` piece by piece (`chunk` bytes at a time), with the steps,
// refusals and messages of seal_plaintext, then "file already exists" without `force`, then
// the output's own messages; a read failure is "failed to read input file: {input_path}". The
// container appears at `out` only when complete; on failure nothing is left behind.
Result<FileSealSummary, AppError> seal_file_to(InputFile& input,
                                                const std::filesystem::path& input_path,
                                                const std::filesystem::path& out, bool force,
                                                const SealOptions& options,
                                                const RunContext& ctx, std::size_t chunk);

// Seals `plaintext` for the recipient: every refusal in the order the steps run, the seal
// error as "encryption failed: {}". The suite is the options' own, else the run context's
// --suite, else the recipient's, else the configured one.
Result<SealedMessage, AppError> seal_plaintext(ByteView plaintext, const SealOptions& options,
                                               const RunContext& ctx);

}  // namespace quvar::cli
