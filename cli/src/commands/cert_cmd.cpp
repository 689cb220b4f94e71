// The cert command family.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult run_cert_command(const CertCommand&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("cert");
}

}  // namespace quvar::cli
