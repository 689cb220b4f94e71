// The tau command family.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult run_tau_command(const TauCommand&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("tau");
}

}  // namespace quvar::cli
