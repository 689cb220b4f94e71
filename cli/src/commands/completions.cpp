// completions: any shell name passes the parser; the command recognises the four.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

Command detail::completions_command() {
  return std::move(Command("completions")
                       .group("CompletionsArgs")
                       .arg(Arg::positional("shell").required().help(
                           "Shell name: bash, zsh, fish, powershell")));
}

Result<CompletionsArgs, ParseError> completions_args_from_matches(Matches& m) {
  CompletionsArgs a;
  QUVAR_TRY(a.shell, m.require_text("shell"));
  return a;
}

}  // namespace quvar::cli
