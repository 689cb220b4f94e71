// The doctor command.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult run_doctor_command(const Cli&) {
  return not_available_yet("doctor");
}

}  // namespace quvar::cli
