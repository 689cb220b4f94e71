// The keys command family.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult run_keys_command(const KeysCommand&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("keys");
}

}  // namespace quvar::cli
