// self-test: no arguments of its own; only the global options.
#include "families.hpp"

namespace quvar::cli::detail {

Command self_test_command() { return Command("self-test"); }

}  // namespace quvar::cli::detail
