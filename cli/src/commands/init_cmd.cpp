// The init command.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult run_init_command(const InitArgs&, const Cli&) {
  return not_available_yet("init");
}

}  // namespace quvar::cli
