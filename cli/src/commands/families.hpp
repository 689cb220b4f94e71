#pragma once
// Per-family command builders and the readers that commands_from_matches calls but that are
// not part of the public interface.
#include <span>
#include <utility>
#include <string_view>

#include "quvar/cli/commands.hpp"

namespace quvar::cli::detail {

// Takes the chosen subcommand out of m and finds its index in names: the missing-subcommand
// error when there is none, the invalid-subcommand error for a name not in the list.
struct ChosenSubcommand {
  std::size_t index;
  Matches matches;
};
Result<ChosenSubcommand, ParseError> take_subcommand(Matches& m,
                                                     std::span<const std::string_view> names);

// Wraps a record read into the enumeration (or command wrapper) V that holds it.
template <class V, class T>
Result<V, ParseError> lift(Result<T, ParseError> r) {
  if (!r.ok()) return Err{std::move(r).error()};
  return V{std::move(r).value()};
}

// Builders of the commands defined by their own families (name, arguments, subcommands;
// define_commands adds settings and about texts).
Command version_command();
Command init_command();
Command cert_command();
Command sign_command();
Command verify_command();
Command armor_command();
Command dearmor_command();
Command container_command();
Command inspect_command();
Command config_command();
Command trust_command();
Command doctor_command();
Command self_test_command();
Command bench_command();
Command completions_command();
Command man_command();
Command playground_command();
Command tau_command();
Command mte_command();

// Readers used inside commands_from_matches.
Result<VersionArgs, ParseError> version_args_from_matches(Matches& m);
Result<InitArgs, ParseError> init_args_from_matches(Matches& m);
Result<KeysCommand, ParseError> keys_command_from_matches(Matches& m);
Result<CertCommand, ParseError> cert_command_from_matches(Matches& m);

}  // namespace quvar::cli::detail
