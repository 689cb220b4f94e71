// The bench command.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult run_bench_command(const BenchArgs&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("bench");
}

}  // namespace quvar::cli
