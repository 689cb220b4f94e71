// man: --out has no one-letter form.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

Command detail::man_command() {
  return std::move(Command("man").group("ManArgs").arg(
      Arg::option("out").path().help("Output directory for man pages")));
}

Result<ManArgs, ParseError> man_args_from_matches(Matches& m) {
  ManArgs a;
  QUVAR_TRY(a.out, m.optional_path("out"));
  return a;
}

}  // namespace quvar::cli
