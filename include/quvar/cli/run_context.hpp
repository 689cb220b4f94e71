#pragma once
// What a command that works with keys gets from the front end: the loaded configuration,
// the provider, the effective suite and the output switches of the command line.
#include <memory>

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
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool debug = false;
  bool force = false;
  bool yes = false;
  bool no_progress = false;
};

// Applies --home to QUVAR_HOME (for the rest of the process), loads the configuration
// (--config, else config.toml in the home directory), selects the provider and fixes the
// suite. The first failure is the result.
Result<RunContext, AppError> build_run_context(const Cli& cli);

}  // namespace quvar::cli
