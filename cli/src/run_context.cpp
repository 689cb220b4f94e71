/*
 * Turns the parsed command line into the RunContext a command runs with. build_run_context exports
 * --home, loads the configuration file, copies the plain switches, picks a crypto provider and
 * settles the suite, in that order. It stops at the first failure with an AppError. Because --home
 * goes into the environment first, the config load and every later home-directory lookup see it.
 */
#include "quvar/cli/run_context.hpp"

#include <stdlib.h>

#include "quvar/cli/dispatch.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/format/records.hpp"

namespace quvar::cli {

// Copies only the command-line switches; config, provider and suite_id are left for
// build_run_context to fill.
RunContext command_line_switches(const Cli& cli) {
  RunContext ctx;
  ctx.suite = cli.suite;
  ctx.json = cli.json;
  ctx.quiet = cli.quiet;
  ctx.verbose = cli.verbose;
  ctx.debug = cli.debug;
  ctx.force = cli.force;
  ctx.yes = cli.yes;
  ctx.no_progress = cli.no_progress;
  return ctx;
}

AppError config_load_failure(std::string message, const config::ConfigFileError& error) {
  // A refusal gets the config path and its reason appended; any other error returns the message
  // unchanged.
  if (const auto refused = error.refusal())
    message += ": " + format::display_path(config::config_path()) + ": " + *refused;
  return AppError(std::move(message));
}

Result<RunContext, AppError> build_run_context(const Cli& cli) {
  // From here on every home-directory lookup of this process sees --home.
  if (cli.home) ::setenv("QUVAR_HOME", cli.home->c_str(), 1);

  config::ConfigResult<config::Config> loaded =
      cli.config ? config::load_config(*cli.config) : config::load_default_config();
  if (!loaded.ok()) {
    // A file refused for its size (a large file, an endless device or FIFO) is named with the
    // reason.
    const std::optional<std::string> refused = loaded.error().refusal();
    if (cli.config) {
      std::string message = "failed to load config from " + utf8_lossy(cli.config->string());
      if (refused) message += ": " + *refused;
      return Err{AppError(std::move(message))};
    }
    return Err{config_load_failure("failed to load QuvAr config", loaded.error())};
  }

  RunContext ctx = command_line_switches(cli);
  ctx.config = std::move(loaded).value();

  // An explicit --provider other than "auto" wins. "auto" on the command line defers to the
  // config's default, which may itself be "auto".
  const std::string& setting = cli.provider == "auto" ? ctx.config.defaults.provider : cli.provider;
  if (setting == "auto" || setting == "liboqs") {
    auto selected = provider::select_provider();
    if (!selected.ok()) return Err{error_provider_unavailable(std::move(selected).error())};
    ctx.provider = std::move(selected).value();
  } else if (setting == "mock") {
    // Both branches fail; with --insecure-allow-mock set, the message says the build has no mock
    // support.
    if (cli.insecure_allow_mock)
      return Err{AppError(
          "mock provider requested but binary was not compiled with insecure-mock feature")};
    return Err{AppError("mock provider requested but --insecure-allow-mock was not set")};
  } else {
    return Err{AppError("unknown provider: '" + setting + "'")};
  }

  if (cli.suite)
    ctx.suite_id = suite_arg_to_suite_id(*cli.suite);
  else
    ctx.suite_id =
        crypto::parse_suite_name(ctx.config.defaults.suite).value_or(crypto::SuiteId::PQ5);
  return ctx;
}

}  // namespace quvar::cli
