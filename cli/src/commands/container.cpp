// container inspect and the top-level inspect.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

// Only inspect is registered under container. Its input option has the id ci_input but is typed as
// --input or -i, and the id is what container_command_from_matches reads back.
Command detail::container_command() {
  Command container("container");
  container.group("Container");
  container.subcommand(std::move(
      Command("inspect")
          .group("ContainerInspectArgs")
          .arg(Arg::option("ci_input")
                   .long_name("input")
                   .short_name('i')
                   .value_name("ci_input")
                   .path()
                   .required()
                   .help("Input .quvar file"))
          .arg(Arg::flag("json").help("Output JSON"))
          .arg(Arg::flag("hex").help("Show field values as hex"))
          .arg(Arg::flag("header_map").help("Show visual header map"))
          .arg(Arg::flag("show_offsets").help("Show byte offsets for all fields"))
          .about("Inspect a .quvar container without decrypting")));
  return container;
}

// The top-level inspect takes a positional path of any of the listed kinds. It offers json and
// header_map, but not container inspect's hex and show_offsets flags.
Command detail::inspect_command() {
  return std::move(
      Command("inspect")
          .group("InspectArgs")
          .arg(Arg::positional("path").path().required().help(
              "File to inspect (.qkey, .qpub, .qcert, .quvar, .qsig)"))
          .arg(Arg::flag("json").help("Output JSON"))
          .arg(Arg::flag("header_map").help("Show header field map")));
}

Result<ContainerCommand, ParseError> container_command_from_matches(Matches& m) {
  // sub.index is never examined: container registers one subcommand, so the taken matches are
  // always read as inspect's arguments.
  QUVAR_TRY(auto sub, detail::take_subcommand(m, kContainerSubcommandNames));
  Matches& s = sub.matches;
  ContainerInspectArgs a;
  QUVAR_TRY(a.ci_input, s.require_path("ci_input"));
  QUVAR_TRY(a.json, s.require_flag("json"));
  QUVAR_TRY(a.hex, s.require_flag("hex"));
  QUVAR_TRY(a.header_map, s.require_flag("header_map"));
  QUVAR_TRY(a.show_offsets, s.require_flag("show_offsets"));
  return ContainerCommand{std::move(a)};
}

// Reads the three ids declared in inspect_command; path is required there, so require_path is
// used.
Result<InspectArgs, ParseError> inspect_args_from_matches(Matches& m) {
  InspectArgs a;
  QUVAR_TRY(a.path, m.require_path("path"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  QUVAR_TRY(a.header_map, m.require_flag("header_map"));
  return a;
}

}  // namespace quvar::cli
