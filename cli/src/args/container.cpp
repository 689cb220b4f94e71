// container inspect and the top-level inspect.
#include "families.hpp"

namespace quvar::cli::args {

namespace {

ArgsDecl<ContainerInspectArgs> container_inspect_args() {
  using A = ContainerInspectArgs;
  // The field is read by its id ci_input, while users type --input or -i; value_name puts the same
  // id in help. The four flags after it are optional switches.
  return {"ContainerInspectArgs",
          {{&A::ci_input, Arg::option("ci_input")
                              .long_name("input")
                              .short_name('i')
                              .value_name("ci_input")
                              .path()
                              .required()
                              .help("Input .quvar file")},
           {&A::json, Arg::flag("json").help("Output JSON")},
           {&A::hex, Arg::flag("hex").help("Show field values as hex")},
           {&A::header_map, Arg::flag("header_map").help("Show visual header map")},
           {&A::show_offsets, Arg::flag("show_offsets").help("Show byte offsets for all fields")}}};
}

}  // namespace

// The single entry matches ContainerCommand's single alternative. read fails with a
// missing-subcommand error when "container" is given without "inspect".
Subcommands<ContainerCommand> container_subcommands() {
  return {{"inspect", "Inspect a .quvar container without decrypting", container_inspect_args}};
}

// Top-level inspect takes one required path of any of the listed kinds. Unlike container inspect,
// it has no hex or show_offsets flags.
ArgsDecl<InspectArgs> inspect_args() {
  using A = InspectArgs;
  return {"InspectArgs",
          {{&A::path, Arg::positional("path").path().required().help(
                          "File to inspect (.qkey, .qpub, .qcert, .quvar, .qsig)")},
           {&A::json, Arg::flag("json").help("Output JSON")},
           {&A::header_map, Arg::flag("header_map").help("Show header field map")}}};
}

}  // namespace quvar::cli::args
