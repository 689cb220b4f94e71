// Container and file inspection.
#include "handlers.hpp"

namespace quvar::cli {

// Both handlers ignore their arguments and the global options, and return not_available_yet for
// their own name.
CommandResult run_container_inspect(const ContainerInspectArgs&, const Cli&) {
  return not_available_yet("container");
}

CommandResult run_inspect_command(const InspectArgs&, const Cli&) {
  return not_available_yet("inspect");
}

}  // namespace quvar::cli
