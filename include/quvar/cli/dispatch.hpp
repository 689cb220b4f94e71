#pragma once
// The result of a command, and the program's entry point.
#include "quvar/cli/cli.hpp"
#include "quvar/common/app_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"

namespace quvar::cli {

// An exit status chosen by the command, or an error printed as "error: {message}" (status 1).
using CommandResult = Result<int, AppError>;

// "PQC provider unavailable: {provider error}"; the provider error is not kept.
AppError error_provider_unavailable(crypto::CryptoError err);

// The program: logging, parsing, the runtime, the command and the exit. Never returns.
[[noreturn]] void cli_main(int argc, char** argv);

}  // namespace quvar::cli
