// tau generate and tau inspect. Section count and policy label are the command's to check.
#include "families.hpp"

namespace quvar::cli::args {

namespace {

// Generate's record: key and out are required paths, the three passphrase sources are separate
// optional entries, and sections is read as an unsigned byte (0 to 255), filled with 8 when
// absent.
ArgsDecl<TauGenerateArgs> tau_generate_args() {
  using A = TauGenerateArgs;
  // Each entry ties a member of the record to its parser entry, so one list both builds the
  // command and reads the matched values back into that member.
  return {
      "TauGenerateArgs",
      {{&A::key, Arg::option("key").short_name('k').path().required().help(
                     "Path to the .qkey file to bind \u03c4 to")},
       {&A::out,
        Arg::option("out").short_name('o').path().required().help("Output path for .qtau file")},
       {&A::passphrase_env, Arg::option("passphrase_env").help("Read passphrase from env var")},
       {&A::passphrase_file,
        Arg::option("passphrase_file").path().help("Read passphrase from file")},
       {&A::ask_passphrase, Arg::flag("ask_passphrase").help("Ask for passphrase interactively")},
       {&A::sections, Arg::option("sections")
                          .u8()
                          .default_value("8")
                          .help("Number of morphic sections (default 8)")},
       {&A::policy, Arg::option("policy").default_value("default").help(
                        "Policy label: default, archive, or high-assurance")},
       {&A::overwrite, Arg::flag("overwrite").help("Overwrite existing .qtau file")}}};
}

ArgsDecl<TauInspectArgs> tau_inspect_args() {
  using A = TauInspectArgs;
  return {"TauInspectArgs",
          {{&A::tau, Arg::positional("tau").path().required().help("Path to the .qtau file")},
           {&A::json, Arg::flag("json").help("Output JSON")}}};
}

}  // namespace

// Each entry is a subcommand name, its help line and the function declaring its arguments; the tau
// row's holder adds them all and requires one.
Subcommands<TauCommand> tau_subcommands() {
  return {{"generate", "Generate a \u03c4 datum for an existing key", tau_generate_args},
          {"inspect", "Inspect a .qtau file (shows safe metadata only \u2014 no secrets)",
           tau_inspect_args}};
}

}  // namespace quvar::cli::args
