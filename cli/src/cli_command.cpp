// The whole command tree: the root with the commands. Built with the commands' library so
// the parser library does not depend on it.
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
