// Completions, man pages and the MTE explainer.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult run_completions_command(const CompletionsArgs&, const Cli&) {
  return not_available_yet("completions");
}

CommandResult run_man_command(const ManArgs&, const Cli&) {
  return not_available_yet("man");
}

CommandResult run_mte_command(const Cli&) {
  return not_available_yet("mte");
}

}  // namespace quvar::cli
