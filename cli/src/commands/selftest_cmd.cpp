// The self-test command.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult run_self_test(const Cli&) {
  return not_available_yet("self-test");
}

}  // namespace quvar::cli
