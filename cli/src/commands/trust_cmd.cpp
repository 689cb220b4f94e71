// The trust store commands.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult run_trust_command(const TrustCommand&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("trust");
}

}  // namespace quvar::cli
