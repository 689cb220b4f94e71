// tau generate and tau inspect. Section count and policy label are the command's to check.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

// The subcommands are registered as generate, then inspect. tau_command_from_matches reads index 0
// as generate and every other index as inspect.
Command detail::tau_command() {
  Command tau("tau");
  tau.group("Tau");
  tau.subcommand(std::move(
      Command("generate")
          .group("TauGenerateArgs")
          .arg(Arg::option("key").short_name('k').path().required().help(
              "Path to the .qkey file to bind \u03c4 to"))
          .arg(Arg::option("out").short_name('o').path().required().help(
              "Output path for .qtau file"))
          .arg(Arg::option("passphrase_env").help("Read passphrase from env var"))
          .arg(Arg::option("passphrase_file").path().help("Read passphrase from file"))
          .arg(Arg::flag("ask_passphrase").help("Ask for passphrase interactively"))
          .arg(Arg::option("sections").u8().default_value("8").help(
              "Number of morphic sections (default 8)"))
          .arg(Arg::option("policy").default_value("default").help(
              "Policy label: default, archive, or high-assurance"))
          .arg(Arg::flag("overwrite").help("Overwrite existing .qtau file"))
          .about("Generate a \u03c4 datum for an existing key")));
  tau.subcommand(std::move(
      Command("inspect")
          .group("TauInspectArgs")
          .arg(Arg::positional("tau").path().required().help("Path to the .qtau file"))
          .arg(Arg::flag("json").help("Output JSON"))
          .about("Inspect a .qtau file (shows safe metadata only \u2014 no secrets)")));
  return tau;
}

// Each QUVAR_TRY returns the first ParseError at once, so no TauCommand is built from partly read
// matches.
Result<TauCommand, ParseError> tau_command_from_matches(Matches& m) {
  QUVAR_TRY(auto sub, detail::take_subcommand(m, kTauSubcommandNames));
  Matches& s = sub.matches;
  // Any index other than 0 falls through to the inspect branch below.
  if (sub.index == 0) {
    TauGenerateArgs a;
    QUVAR_TRY(a.key, s.require_path("key"));
    QUVAR_TRY(a.out, s.require_path("out"));
    QUVAR_TRY(a.passphrase_env, s.optional_text("passphrase_env"));
    QUVAR_TRY(a.passphrase_file, s.optional_path("passphrase_file"));
    QUVAR_TRY(a.ask_passphrase, s.require_flag("ask_passphrase"));
    // The value is read as a u8, so sections cannot exceed 255 here. No range or policy-label
    // check happens in this function.
    QUVAR_TRY(a.sections, s.require_u8("sections"));
    QUVAR_TRY(a.policy, s.require_text("policy"));
    QUVAR_TRY(a.overwrite, s.require_flag("overwrite"));
    return TauCommand{std::move(a)};
  }
  TauInspectArgs a;
  QUVAR_TRY(a.tau, s.require_path("tau"));
  QUVAR_TRY(a.json, s.require_flag("json"));
  return TauCommand{std::move(a)};
}

}  // namespace quvar::cli
