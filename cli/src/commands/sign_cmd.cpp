// Signing and verification.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult run_sign_command(const SignArgs&, const Cli& cli) {
  // A context that cannot be built from the global options ends the command with that error,
  // before the not-available result.
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("sign");
}

CommandResult run_verify_command(const VerifyArgs&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("verify");
}

}  // namespace quvar::cli
