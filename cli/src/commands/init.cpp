// init: creates the home directory and its configuration.
#include <utility>

#include "families.hpp"

namespace quvar::cli::detail {

// Its own --force has no short form, so the global -f is not accepted after "init".
Command init_command() {
  return std::move(Command("init")
                       .group("InitArgs")
                       .arg(Arg::flag("force").help("Overwrite existing configuration")));
}

Result<InitArgs, ParseError> init_args_from_matches(Matches& m) {
  InitArgs a;
  QUVAR_TRY(a.force, m.require_flag("force"));
  return a;
}

}  // namespace quvar::cli::detail
