#pragma once
// Running one parsed command line.
#include <utility>  // before asio: its awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include "quvar/cli/cli.hpp"
#include "quvar/common/app_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"

namespace quvar::cli {

// An exit status chosen by the command, or an error printed as "error: {message}" (status 1).
using CommandResult = Result<int, AppError>;

// Runs the command cli.command names on the current io_context and completes with its result.
boost::asio::awaitable<CommandResult> dispatch_command(Cli cli);

// "PQC provider unavailable: {provider error}"; the provider error is not kept.
AppError error_provider_unavailable(crypto::CryptoError err);

// The program: logging, parsing, the runtime, the command and the exit. Never returns.
[[noreturn]] void cli_main(int argc, char** argv);

}  // namespace quvar::cli
