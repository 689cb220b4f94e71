// mte: the explainer takes no arguments of its own.
#include "families.hpp"

namespace quvar::cli::detail {

Command mte_command() { return Command("mte"); }

}  // namespace quvar::cli::detail
