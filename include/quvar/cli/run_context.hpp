#pragma once
// What every handler gets from the front end: the switches of the command line, and for the
// commands that work with keys also the loaded configuration, the provider and the effective
// suite (the command table says which commands those are).
#include <memory>
#include <optional>
#include <string>

#include "quvar/cli/cli.hpp"
#include "quvar/common/app_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/config/config.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::cli {

struct RunContext {
  config::Config config;
  std::unique_ptr<provider::CryptoProvider> provider;
  crypto::SuiteId suite_id = crypto::SuiteId::PQ5;
  std::optional<SuiteArg> suite;  // the command line's --suite, when given
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool debug = false;
  bool force = false;
  bool yes = false;
  bool no_progress = false;
};

// The switches alone (no configuration, no provider): what a command that needs neither gets.
RunContext command_line_switches(const Cli& cli);

// Applies --home to QUVAR_HOME (for the rest of the process), loads the configuration
// (--config, else config.toml in the home directory), selects the provider and fixes the
// suite. The first failure is the result.
Result<RunContext, AppError> build_run_context(const Cli& cli);

// `message` for a configuration in the home directory that failed to load; when the file was
// refused for its size (a large file, an endless device or FIFO) "{message}: {path}: {why}",
// so it is named.
AppError config_load_failure(std::string message, const config::ConfigFileError& error);

}  // namespace quvar::cli
