#pragma once
// The 28 top-level commands: the enumeration CliCommand (its variant index is the command's
// tag), the builders that add the commands and their arguments to the command tree, and the
// readers that turn the parser's matches into the records of args.hpp.
#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "quvar/cli/args.hpp"
#include "quvar/cli/parser.hpp"
#include "quvar/common/result.hpp"

namespace quvar::cli {

// One wrapper per command, so that twins holding the same record (encrypt/enc, seal and
// encrypt text, ...) stay distinct variants.
namespace cmd {
struct Version { VersionArgs args; bool operator==(const Version&) const = default; };
struct Init { InitArgs args; bool operator==(const Init&) const = default; };
struct Keys { KeysCommand command; bool operator==(const Keys&) const = default; };
struct Cert { CertCommand command; bool operator==(const Cert&) const = default; };
struct Encrypt { EncryptCommand command; bool operator==(const Encrypt&) const = default; };
struct Enc { EncryptCommand command; bool operator==(const Enc&) const = default; };
struct Decrypt { DecryptCommand command; bool operator==(const Decrypt&) const = default; };
struct Dec { DecryptCommand command; bool operator==(const Dec&) const = default; };
struct Sign { SignArgs args; bool operator==(const Sign&) const = default; };
struct Verify { VerifyArgs args; bool operator==(const Verify&) const = default; };
struct Armor { ArmorArgs args; bool operator==(const Armor&) const = default; };
struct Dearmor { DearmorArgs args; bool operator==(const Dearmor&) const = default; };
struct Container { ContainerCommand command; bool operator==(const Container&) const = default; };
struct Config { ConfigCommand command; bool operator==(const Config&) const = default; };
struct Trust { TrustCommand command; bool operator==(const Trust&) const = default; };
struct Doctor { bool operator==(const Doctor&) const = default; };
struct SelfTest { bool operator==(const SelfTest&) const = default; };
struct Bench { BenchArgs args; bool operator==(const Bench&) const = default; };
struct Completions { CompletionsArgs args; bool operator==(const Completions&) const = default; };
struct Man { ManArgs args; bool operator==(const Man&) const = default; };
struct Playground { PlaygroundArgs args; bool operator==(const Playground&) const = default; };
struct Keygen { KeyGenArgs args; bool operator==(const Keygen&) const = default; };
struct Pub { KeyPublicArgs args; bool operator==(const Pub&) const = default; };
struct Inspect { InspectArgs args; bool operator==(const Inspect&) const = default; };
struct Seal { EncryptTextArgs args; bool operator==(const Seal&) const = default; };
struct Open { DecryptTextArgs args; bool operator==(const Open&) const = default; };
struct Tau { TauCommand command; bool operator==(const Tau&) const = default; };
struct Mte { bool operator==(const Mte&) const = default; };
}  // namespace cmd

// The variant's index is the command's tag: the order of definition, help and dispatch.
using CliCommand =
    std::variant<cmd::Version, cmd::Init, cmd::Keys, cmd::Cert, cmd::Encrypt, cmd::Enc,
                 cmd::Decrypt, cmd::Dec, cmd::Sign, cmd::Verify, cmd::Armor, cmd::Dearmor,
                 cmd::Container, cmd::Config, cmd::Trust, cmd::Doctor, cmd::SelfTest,
                 cmd::Bench, cmd::Completions, cmd::Man, cmd::Playground, cmd::Keygen,
                 cmd::Pub, cmd::Inspect, cmd::Seal, cmd::Open, cmd::Tau, cmd::Mte>;

enum class CommandTag : std::uint8_t {
  Version, Init, Keys, Cert, Encrypt, Enc, Decrypt, Dec, Sign, Verify, Armor, Dearmor,
  Container, Config, Trust, Doctor, SelfTest, Bench, Completions, Man, Playground, Keygen,
  Pub, Inspect, Seal, Open, Tau, Mte,
};
inline constexpr std::size_t kCommandCount = std::variant_size_v<CliCommand>;
static_assert(kCommandCount == 28);

// The command names as typed, in tag order.
inline constexpr std::array<std::string_view, kCommandCount> kCommandNames = {
    "version",  "init",    "keys",        "cert",      "encrypt",     "enc",
    "decrypt",  "dec",     "sign",        "verify",    "armor",       "dearmor",
    "container", "config", "trust",       "doctor",    "self-test",   "bench",
    "completions", "man",  "playground",  "keygen",    "pub",         "inspect",
    "seal",     "open",    "tau",         "mte"};

inline CommandTag command_tag(const CliCommand& c) {
  return static_cast<CommandTag>(c.index());
}
inline std::string_view command_name(CommandTag t) {
  return kCommandNames[static_cast<std::size_t>(t)];
}

// Subcommand names as typed, each list in the tag order of its enumeration (the variant
// index of KeysCommand, CertCommand, ...).
inline constexpr std::array<std::string_view, 9> kKeysSubcommandNames = {
    "generate", "public", "inspect", "fingerprint", "unlock-test", "change-passphrase",
    "rotate", "import", "export"};
inline constexpr std::array<std::string_view, 4> kCertSubcommandNames = {
    "issue", "inspect", "verify", "fingerprint"};
inline constexpr std::array<std::string_view, 4> kTrustSubcommandNames = {
    "add", "remove", "list", "verify"};
inline constexpr std::array<std::string_view, 1> kContainerSubcommandNames = {"inspect"};
inline constexpr std::array<std::string_view, 3> kEncryptSubcommandNames = {"text", "file",
                                                                           "stream"};
inline constexpr std::array<std::string_view, 3> kDecryptSubcommandNames = {"text", "file",
                                                                           "stream"};
inline constexpr std::array<std::string_view, 5> kConfigSubcommandNames = {
    "init", "get", "set", "path", "show"};
inline constexpr std::array<std::string_view, 2> kTauSubcommandNames = {"generate", "inspect"};

// ---- building the tree ----

// Appends the 28 commands, in tag order, with their arguments, subcommands, settings and
// about texts. Called once by the root builder.
Command define_commands(Command root);

// Builders shared by twin commands; each returns the command it was given with arguments or
// subcommands (and after-help texts) added, and sets no about text or setting on it.
Command define_keys_commands(Command keys);       // the nine subcommands of keys
Command define_key_public_args(Command cmd);      // keys public, pub
Command define_keygen_args(Command cmd);          // keys generate, keygen (with after-help)
Command define_encrypt_commands(Command cmd);     // encrypt, enc: text, file, stream
Command define_decrypt_commands(Command cmd);     // decrypt, dec: text, file, stream
Command define_encrypt_text_args(Command cmd);    // encrypt text, enc text, seal
Command define_decrypt_text_args(Command cmd);    // decrypt text, dec text, open

// ---- reading the matches ----

// Takes the chosen command out of the root's matches and reads its record. Errors: "a
// subcommand is required but one was not provided", "the subcommand '{}' wasn't
// recognized", "the following required argument was not provided: {}". The global options
// stay in the root's matches.
Result<CliCommand, ParseError> commands_from_matches(Matches& root);

// Record readers, each given the matches of its command.
Result<KeyGenArgs, ParseError> keygen_args_from_matches(Matches& m);
Result<KeyPublicArgs, ParseError> key_public_args_from_matches(Matches& m);
Result<KeyImportArgs, ParseError> key_import_args_from_matches(Matches& m);
Result<KeyExportArgs, ParseError> key_export_args_from_matches(Matches& m);
Result<SignArgs, ParseError> sign_args_from_matches(Matches& m);
Result<VerifyArgs, ParseError> verify_args_from_matches(Matches& m);
Result<TrustCommand, ParseError> trust_command_from_matches(Matches& m);
Result<ArmorArgs, ParseError> armor_args_from_matches(Matches& m);  // armor and dearmor
Result<InspectArgs, ParseError> inspect_args_from_matches(Matches& m);
Result<ContainerCommand, ParseError> container_command_from_matches(Matches& m);
Result<EncryptCommand, ParseError> encrypt_command_from_matches(Matches& m);
Result<DecryptCommand, ParseError> decrypt_command_from_matches(Matches& m);
Result<EncryptTextArgs, ParseError> encrypt_text_args_from_matches(Matches& m);
Result<DecryptTextArgs, ParseError> decrypt_text_args_from_matches(Matches& m);
Result<ConfigCommand, ParseError> config_command_from_matches(Matches& m);
Result<TauCommand, ParseError> tau_command_from_matches(Matches& m);
Result<PlaygroundArgs, ParseError> playground_args_from_matches(Matches& m);
Result<BenchArgs, ParseError> bench_args_from_matches(Matches& m);
Result<CompletionsArgs, ParseError> completions_args_from_matches(Matches& m);
Result<ManArgs, ParseError> man_args_from_matches(Matches& m);

}  // namespace quvar::cli
