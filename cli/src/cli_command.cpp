// The whole command tree. Kept apart from the root so the parser's tests can link the root
// without the commands.
#include "quvar/cli/root.hpp"
#include "root_parts.hpp"

namespace quvar::cli {

Command build_cli_command() {
  Command root("quvar");
  root.group("Cli");
  root = define_commands(std::move(root));
  return detail::add_root_parts(std::move(root));
}

}  // namespace quvar::cli
