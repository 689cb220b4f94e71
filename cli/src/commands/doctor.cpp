// doctor: no arguments of its own; only the global options.
#include "families.hpp"

namespace quvar::cli::detail {

Command doctor_command() { return Command("doctor"); }

}  // namespace quvar::cli::detail
