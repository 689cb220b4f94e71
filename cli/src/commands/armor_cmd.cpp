// Armor and dearmor.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult run_armor_command(const ArmorArgs&, const Cli&) {
  return not_available_yet("armor");
}

CommandResult run_dearmor_command(const DearmorArgs&, const Cli&) {
  return not_available_yet("dearmor");
}

}  // namespace quvar::cli
