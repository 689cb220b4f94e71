#pragma once
#include "quvar/cli/parser.hpp"

namespace quvar::cli::detail {

// Settings, the 15 global options and the texts of the root, added after its commands.
Command add_root_parts(Command root);

}  // namespace quvar::cli::detail
