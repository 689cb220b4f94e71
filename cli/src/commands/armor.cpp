// armor and dearmor: same record shape, one reader.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

// Armor and dearmor take the same arguments: a required positional input path and an optional -o
// output path.
Command detail::armor_command() {
  return std::move(Command("armor")
                       .group("ArmorArgs")
                       .arg(Arg::positional("input").path().required().help("File to armor"))
                       .arg(Arg::option("out").short_name('o').path().help("Output file")));
}

Command detail::dearmor_command() {
  return std::move(Command("dearmor")
                       .group("DearmorArgs")
                       .arg(Arg::positional("input").path().required().help("Armored file"))
                       .arg(Arg::option("out").short_name('o').path().help("Output file")));
}

// Reads input, which must be present, and out, which may be absent; a failed read of either
// becomes the result's error.
Result<ArmorArgs, ParseError> armor_args_from_matches(Matches& m) {
  ArmorArgs a;
  QUVAR_TRY(a.input, m.require_path("input"));
  QUVAR_TRY(a.out, m.optional_path("out"));
  return a;
}

}  // namespace quvar::cli
