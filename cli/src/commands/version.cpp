// version: program version, optionally as JSON.
#include <utility>

#include "families.hpp"

namespace quvar::cli::detail {

Command version_command() {
  return std::move(Command("version")
                       .group("VersionArgs")
                       .arg(Arg::flag("json").help("Output as JSON")));
}

// version has only the --json flag, so the only failure is a ParseError from require_flag.
Result<VersionArgs, ParseError> version_args_from_matches(Matches& m) {
  VersionArgs a;
  QUVAR_TRY(a.json, m.require_flag("json"));
  return a;
}

}  // namespace quvar::cli::detail
