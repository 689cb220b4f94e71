#pragma once
// Cli: the 15 global values of a parsed command line; the command itself is read apart.
#include "quvar/cli/root.hpp"

namespace quvar::cli {

using Cli = GlobalOptions;

}  // namespace quvar::cli
