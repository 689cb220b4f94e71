#pragma once
// The sample tool of the parser, help and completion tests, shaped like the real tree: a root
// with global options, "init" whose --force shadows the global -f/--force, a "keys" group with
// nested commands, and "sign" with an option whose id is not its long name.
//
// Each test builds its tree from these parts and adds what only it probes; the texts a test's
// golden files pin (the root's about, a few help lines) are given by the test.
#include <string>
#include <utility>

#include "quvar/cli/parser.hpp"
#include "quvar/cli/suite_arg.hpp"

namespace quvar::cli::sample {

// "tool": a command is required, and the bare name shows help.
inline Command root(std::string about, std::string long_about) {
  return Command("tool")
      .about(std::move(about))
      .long_about(std::move(long_about))
      .require_subcommand()
      .help_without_args();
}

// The global options every sample tree has, after its own first ones.
inline Arg home() {
  return Arg::option("home").path().env("SAMPLE_HOME").global().help("Home directory");
}
inline Arg suite(std::string help = "Suite") {
  return suite_option("suite").global().help(std::move(help));
}
inline Arg json() {
  return Arg::flag("json").global().help("Output JSON");
}
inline Arg force() {
  return Arg::flag("force").short_name('f').global().help("Force");
}

// Its own --force, without the global's short form.
inline Command init() {
  return Command("init")
      .about("Initialise")
      .arg(Arg::flag("force").help("Overwrite existing configuration"));
}

// The group; its subcommands come from the test.
inline Command keys() {
  return Command("keys").about("Key management").require_subcommand().help_without_args();
}

// A subject, a suite of its own defaulting to pq5, and a typed option with a default.
inline Command generate(std::string subject_help = "Identity",
                        std::string expiry_help = "Expiry in days") {
  return Command("generate")
      .about("Generate a key")
      .arg(Arg::option("subject").short_name('s').help(std::move(subject_help)))
      .arg(suite_option("suite").default_value("pq5").help("Suite"))
      .arg(Arg::option("expires_days").u32().default_value("365").help(std::move(expiry_help)));
}

// A required path and --input, whose id is "sign_input".
inline Command sign() {
  return Command("sign")
      .about("Sign a file")
      .arg(Arg::option("key").short_name('k').path().required().help("Key"))
      .arg(Arg::option("sign_input")
               .long_name("input")
               .short_name('i')
               .value_name("sign_input")
               .path()
               .required()
               .help("File to sign"));
}

}  // namespace quvar::cli::sample
