// The command tree below the root, and reading the chosen command back out of the matches.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

namespace detail {

// Takes the chosen subcommand out of m and returns its position in names together with its own
// matches. No chosen subcommand gives missing_subcommand, and a name not in the list gives
// invalid_subcommand with that name. For example, with the keys list, "rotate" returns index 6,
// which the caller's switch maps to its reader.
Result<ChosenSubcommand, ParseError> take_subcommand(Matches& m,
                                                     std::span<const std::string_view> names) {
  auto chosen = m.take_subcommand();
  if (!chosen) return Err{ParseError::missing_subcommand()};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The comparison is exact, so a chosen name must match its entry character for character, as
    // in "unlock-test".
    if (names[i] == chosen->first) return ChosenSubcommand{i, std::move(chosen->second)};
  }
  return Err{ParseError::invalid_subcommand(chosen->first)};
}

}  // namespace detail

namespace {

// A command that holds a subcommand enumeration: a subcommand is required, and a bare call
// prints the command's help on standard error.
Command with_subcommands(Command c, const char* group, const char* about) {
  return std::move(c.group(group).require_subcommand().help_without_args().about(about));
}

Command with_about(Command c, const char* about) { return std::move(c.about(about)); }

// The command wrapper W around a record or subcommand enumeration that was read.
template <class W, class T>
Result<CliCommand, ParseError> wrap(Result<T, ParseError> r) {
  // A failed read passes its ParseError through unchanged; only a success is wrapped in W and then
  // in CliCommand.
  if (!r.ok()) return Err{std::move(r).error()};
  return CliCommand{W{std::move(r).value()}};
}

}  // namespace

// Registers every root command. encrypt/enc and decrypt/dec get separate trees from the same
// define_ functions. keygen and pub reuse the keys generate and public definitions, and seal and
// open reuse the text forms of encrypt and decrypt, so each alias accepts the same options as its
// original. The registration order does not pick the tag: commands_from_matches goes by the
// position in kCommandNames.
Command define_commands(Command root) {
  using namespace detail;
  root.subcommand(with_about(version_command(), "Show version information"));
  root.subcommand(with_about(init_command(), "Initialize QuvAr home directory"));
  root.subcommand(
      with_subcommands(define_keys_commands(Command("keys")), "Keys", "Key management"));
  // cert, container, config, trust and tau are built by their own functions; with_subcommands only
  // adds the group name, the subcommand requirement and the about text on top.
  root.subcommand(with_subcommands(cert_command(), "Cert", "Certificate operations"));
  root.subcommand(
      with_subcommands(define_encrypt_commands(Command("encrypt")), "Encrypt", "Encrypt data"));
  root.subcommand(with_subcommands(define_encrypt_commands(Command("enc")), "Enc",
                                   "Encrypt data (alias for encrypt)"));
  root.subcommand(
      with_subcommands(define_decrypt_commands(Command("decrypt")), "Decrypt", "Decrypt data"));
  root.subcommand(with_subcommands(define_decrypt_commands(Command("dec")), "Dec",
                                   "Decrypt data (alias for decrypt)"));
  root.subcommand(with_about(sign_command(), "Sign a file"));
  root.subcommand(with_about(verify_command(), "Verify a signature"));
  root.subcommand(with_about(armor_command(), "ASCII armor a file"));
  root.subcommand(with_about(dearmor_command(), "De-armor an ASCII-armored file"));
  root.subcommand(with_subcommands(container_command(), "Container", "Container operations"));
  root.subcommand(with_subcommands(config_command(), "Config", "Configuration management"));
  root.subcommand(with_subcommands(trust_command(), "Trust", "Trust store management"));
  root.subcommand(
      with_about(doctor_command(), "Check system health and provider availability"));
  root.subcommand(with_about(self_test_command(), "Run self-tests"));
  root.subcommand(with_about(bench_command(), "Benchmark cryptographic operations"));
  root.subcommand(with_about(completions_command(), "Generate shell completions"));
  root.subcommand(with_about(man_command(), "Generate man pages"));
  root.subcommand(with_about(playground_command(), "Launch local web playground"));
  root.subcommand(
      with_about(define_keygen_args(Command("keygen")), "Alias: quvar keys generate"));
  root.subcommand(
      with_about(define_key_public_args(Command("pub")), "Alias: quvar keys public"));
  root.subcommand(with_about(inspect_command(), "Inspect any QuvAr file"));
  root.subcommand(with_about(define_encrypt_text_args(Command("seal")),
                             "Encrypt text (alias for encrypt text)"));
  root.subcommand(with_about(define_decrypt_text_args(Command("open")),
                             "Decrypt (alias for decrypt text)"));
  root.subcommand(
      with_subcommands(tau_command(), "Tau", "\u03c4 (tau) datum management for MTE-PQ5"));
  root.subcommand(with_about(mte_command(),
                             "Explain MTE-PQ5: what it is, how it works, and how to use it"));
  return root;
}

// Reads the record of the chosen root command. Any ParseError from take_subcommand or from the
// command's reader is returned as it is.
Result<CliCommand, ParseError> commands_from_matches(Matches& root) {
  QUVAR_TRY(auto chosen, detail::take_subcommand(root, kCommandNames));
  Matches& m = chosen.matches;
  // The cast relies on kCommandNames listing the names in the same order as the CommandTag
  // enumerators. If "keys" sits at index 2, then index 2 must be CommandTag::Keys, or the matches
  // go to the wrong reader.
  switch (static_cast<CommandTag>(chosen.index)) {
    case CommandTag::Version: return wrap<cmd::Version>(detail::version_args_from_matches(m));
    case CommandTag::Init: return wrap<cmd::Init>(detail::init_args_from_matches(m));
    case CommandTag::Keys: return wrap<cmd::Keys>(detail::keys_command_from_matches(m));
    case CommandTag::Cert: return wrap<cmd::Cert>(detail::cert_command_from_matches(m));
    case CommandTag::Encrypt: return wrap<cmd::Encrypt>(encrypt_command_from_matches(m));
    // The aliases reuse the readers of their originals but keep their own wrapper, so a handler
    // can still tell enc from encrypt.
    case CommandTag::Enc: return wrap<cmd::Enc>(encrypt_command_from_matches(m));
    case CommandTag::Decrypt: return wrap<cmd::Decrypt>(decrypt_command_from_matches(m));
    case CommandTag::Dec: return wrap<cmd::Dec>(decrypt_command_from_matches(m));
    case CommandTag::Sign: return wrap<cmd::Sign>(sign_args_from_matches(m));
    case CommandTag::Verify: return wrap<cmd::Verify>(verify_args_from_matches(m));
    case CommandTag::Armor: return wrap<cmd::Armor>(armor_args_from_matches(m));
    // dearmor is read with armor_args_from_matches, so dearmor_command must declare the ids that
    // reader asks for.
    case CommandTag::Dearmor: return wrap<cmd::Dearmor>(armor_args_from_matches(m));
    case CommandTag::Container: return wrap<cmd::Container>(container_command_from_matches(m));
    case CommandTag::Config: return wrap<cmd::Config>(config_command_from_matches(m));
    case CommandTag::Trust: return wrap<cmd::Trust>(trust_command_from_matches(m));
    // doctor, self-test and mte carry no record, so their matches are left unread.
    case CommandTag::Doctor: return CliCommand{cmd::Doctor{}};
    case CommandTag::SelfTest: return CliCommand{cmd::SelfTest{}};
    case CommandTag::Bench: return wrap<cmd::Bench>(bench_args_from_matches(m));
    case CommandTag::Completions: return wrap<cmd::Completions>(completions_args_from_matches(m));
    case CommandTag::Man: return wrap<cmd::Man>(man_args_from_matches(m));
    case CommandTag::Playground: return wrap<cmd::Playground>(playground_args_from_matches(m));
    case CommandTag::Keygen: return wrap<cmd::Keygen>(keygen_args_from_matches(m));
    case CommandTag::Pub: return wrap<cmd::Pub>(key_public_args_from_matches(m));
    case CommandTag::Inspect: return wrap<cmd::Inspect>(inspect_args_from_matches(m));
    case CommandTag::Seal: return wrap<cmd::Seal>(encrypt_text_args_from_matches(m));
    case CommandTag::Open: return wrap<cmd::Open>(decrypt_text_args_from_matches(m));
    case CommandTag::Tau: return wrap<cmd::Tau>(tau_command_from_matches(m));
    case CommandTag::Mte: return CliCommand{cmd::Mte{}};
  }
  // Reached only if the cast gives a value that no case names; the error then reports the name at
  // that index.
  return Err{ParseError::invalid_subcommand(kCommandNames[chosen.index])};  // unreachable
}

}  // namespace quvar::cli
