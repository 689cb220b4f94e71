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

// Seals `plaintext` for the recipient: every refusal in the order the steps run, the seal
// error as "encryption failed: {}".
Result<SealedMessage, AppError> seal_plaintext(ByteView plaintext, const SealOptions& options,
                                               const Cli& cli, const RunContext& ctx);

}  // namespace quvar::cli
