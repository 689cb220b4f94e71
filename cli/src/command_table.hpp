#pragma once
// The command table: one row per top-level command, in the order of help, completions and
// man pages. A row names the command, its about text, its arguments (the declarations that
// build the parser entries and read the record back), whether it needs the run context, and
// its handler. The tree, the parsed command and the dispatcher are all derived from it:
//
//   main -> parse -> read_command (the row's reader) -> dispatch_command
//        -> build_run_context (rows marked Setup::RunContext) -> the row's handler
//
// Adding a command: a record in quvar/cli/args.hpp, its declarations in args/<family>.cpp
// (listed in args/families.hpp), a handler in handlers/ (listed in handlers.hpp), and one row
// here with its tag at the same position in CommandTag.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

// clang-format off
#include <utility>  // before asio: its awaitable.hpp uses std::exchange without it
#include <boost/asio/awaitable.hpp>
// clang-format on

#include "args/families.hpp"
#include "handlers/handlers.hpp"

namespace quvar::cli {

// A command's position in the table.
enum class CommandTag : std::uint8_t {
  Version,
  Init,
  Keys,
  Cert,
  Encrypt,
  Enc,
  Decrypt,
  Dec,
  Sign,
  Verify,
  Armor,
  Dearmor,
  Container,
  Config,
  Trust,
  Doctor,
  SelfTest,
  Bench,
  Completions,
  Man,
  Playground,
  Keygen,
  Pub,
  Inspect,
  Seal,
  Open,
  Tau,
  Mte,
};

// What the dispatcher prepares before the handler runs: only the command line's switches,
// or the full run context (home, configuration, provider, suite), whose first failure is
// the command's error.
enum class Setup : bool { Switches, RunContext };

// A command whose arguments fill one record.
template <class R>
struct Leaf {
  using Record = R;
  args::ArgsDecl<R> (*declare)();

  Command build(std::string_view name) const {
    Command cmd{std::string(name)};
    args::add_args(cmd, declare());
    return cmd;
  }
  Result<R, ParseError> read(Matches& m) const { return args::read_args(m, declare()); }
};

// A command holding subcommands: one is required, and a bare call prints the help.
template <class V>
struct Holder {
  using Record = V;
  const char* group;
  args::Subcommands<V> (*declare)();

  Command build(std::string_view name) const {
    Command cmd{std::string(name)};
    declare().add_to(cmd);
    cmd.group(group).require_subcommand().help_without_args();
    return cmd;
  }
  Result<V, ParseError> read(Matches& m) const { return declare().read(m); }
};

template <class R>
constexpr Leaf<R> leaf(args::ArgsDecl<R> (*declare)()) {
  return {declare};
}
template <class V>
constexpr Holder<V> holder(const char* group, args::Subcommands<V> (*declare)()) {
  return {group, declare};
}

template <class Shape, class Handler>
struct CommandRow {
  using Record = typename Shape::Record;
  CommandTag tag;
  const char* name;
  const char* about;
  Setup setup;
  Shape args;      // builds the command's arguments and reads its record
  Handler handle;  // (const Record&, const RunContext&) -> CommandResult, or its awaitable
};
template <class Shape, class Handler>
CommandRow(CommandTag, const char*, const char*, Setup, Shape, Handler)
    -> CommandRow<Shape, Handler>;

inline constexpr std::tuple kCommandTable{
    CommandRow{CommandTag::Version, "version", "Show version information", Setup::Switches,
               leaf(args::version_args), run_version_command},
    CommandRow{CommandTag::Init, "init", "Initialize QuvAr home directory", Setup::Switches,
               leaf(args::init_args), run_init_command},
    CommandRow{CommandTag::Keys, "keys", "Key management", Setup::RunContext,
               holder("Keys", args::keys_subcommands), run_keys_command},
    CommandRow{CommandTag::Cert, "cert", "Certificate operations", Setup::RunContext,
               holder("Cert", args::cert_subcommands), run_cert_command},
    CommandRow{CommandTag::Encrypt, "encrypt", "Encrypt data", Setup::RunContext,
               holder("Encrypt", args::encrypt_subcommands), run_encrypt_command},
    CommandRow{CommandTag::Enc, "enc", "Encrypt data (alias for encrypt)", Setup::RunContext,
               holder("Enc", args::encrypt_subcommands), run_encrypt_command},
    CommandRow{CommandTag::Decrypt, "decrypt", "Decrypt data", Setup::RunContext,
               holder("Decrypt", args::decrypt_subcommands), run_decrypt_command},
    CommandRow{CommandTag::Dec, "dec", "Decrypt data (alias for decrypt)", Setup::RunContext,
               holder("Dec", args::decrypt_subcommands), run_decrypt_command},
    CommandRow{CommandTag::Sign, "sign", "Sign a file", Setup::RunContext, leaf(args::sign_args),
               run_sign_command},
    CommandRow{CommandTag::Verify, "verify", "Verify a signature", Setup::RunContext,
               leaf(args::verify_args), run_verify_command},
    CommandRow{CommandTag::Armor, "armor", "ASCII armor a file", Setup::Switches,
               leaf(args::armor_args), run_armor_command},
    CommandRow{CommandTag::Dearmor, "dearmor", "De-armor an ASCII-armored file", Setup::Switches,
               leaf(args::dearmor_args), run_dearmor_command},
    CommandRow{CommandTag::Container, "container", "Container operations", Setup::Switches,
               holder("Container", args::container_subcommands), run_container_command},
    CommandRow{CommandTag::Config, "config", "Configuration management", Setup::Switches,
               holder("Config", args::config_subcommands), run_config_command},
    CommandRow{CommandTag::Trust, "trust", "Trust store management", Setup::RunContext,
               holder("Trust", args::trust_subcommands), run_trust_command},
    CommandRow{CommandTag::Doctor, "doctor", "Check system health and provider availability",
               Setup::Switches, leaf(args::no_args), run_doctor_command},
    CommandRow{CommandTag::SelfTest, "self-test", "Run self-tests", Setup::Switches,
               leaf(args::no_args), run_self_test},
    CommandRow{CommandTag::Bench, "bench", "Benchmark cryptographic operations", Setup::RunContext,
               leaf(args::bench_args), run_bench_command},
    CommandRow{CommandTag::Completions, "completions", "Generate shell completions",
               Setup::Switches, leaf(args::completions_args), run_completions_command},
    CommandRow{CommandTag::Man, "man", "Generate man pages", Setup::Switches, leaf(args::man_args),
               run_man_command},
    // The one handler that waits: its server runs on the dispatcher's io_context.
    CommandRow{CommandTag::Playground, "playground", "Launch local web playground", Setup::Switches,
               leaf(args::playground_args), run_playground_command},
    CommandRow{CommandTag::Keygen, "keygen", "Alias: quvar keys generate", Setup::RunContext,
               leaf(args::keygen_args), generate_key_bundle},
    CommandRow{CommandTag::Pub, "pub", "Alias: quvar keys public", Setup::RunContext,
               leaf(args::key_public_args), export_public_key},
    CommandRow{CommandTag::Inspect, "inspect", "Inspect any QuvAr file", Setup::Switches,
               leaf(args::inspect_args), run_inspect_command},
    CommandRow{CommandTag::Seal, "seal", "Encrypt text (alias for encrypt text)", Setup::RunContext,
               leaf(args::encrypt_text_args), encrypt_text},
    CommandRow{CommandTag::Open, "open", "Decrypt (alias for decrypt text)", Setup::RunContext,
               leaf(args::decrypt_text_args), decrypt_text},
    CommandRow{CommandTag::Tau, "tau", "\u03c4 (tau) datum management for MTE-PQ5",
               Setup::RunContext, holder("Tau", args::tau_subcommands), run_tau_command},
    CommandRow{CommandTag::Mte, "mte",
               "Explain MTE-PQ5: what it is, how it works, and how to use it", Setup::Switches,
               leaf(args::no_args), run_mte_command},
};

inline constexpr std::size_t kCommandCount = std::tuple_size_v<decltype(kCommandTable)>;
static_assert(kCommandCount == 28);

namespace detail {
template <class Table>
struct ParsedCommandOf;
template <class... Row>
struct ParsedCommandOf<const std::tuple<Row...>> {
  using type = std::variant<typename Row::Record...>;
};
}  // namespace detail

// A parsed command: the record of its row, at the row's index (twins such as encrypt and
// enc hold the same record type at different indices).
using ParsedCommand = detail::ParsedCommandOf<decltype(kCommandTable)>::type;

inline CommandTag command_tag(const ParsedCommand& c) {
  return static_cast<CommandTag>(c.index());
}
// The command name as typed.
std::string_view command_name(CommandTag tag);

// The record type of a tag's row, and a parsed command built from one (for tests).
template <CommandTag T>
using RecordOf =
    typename std::tuple_element_t<static_cast<std::size_t>(T),
                                  std::remove_const_t<decltype(kCommandTable)>>::Record;
template <CommandTag T>
ParsedCommand make_command(RecordOf<T> record = {}) {
  return ParsedCommand{std::in_place_index<static_cast<std::size_t>(T)>, std::move(record)};
}

// Takes the chosen command out of the root's matches and reads its record with its row.
// Errors: "a subcommand is required but one was not provided", "the subcommand '{}' wasn't
// recognized", "the following required argument was not provided: {}". The global options
// stay in the root's matches.
Result<ParsedCommand, ParseError> read_command(Matches& root);

// Runs the command's row on the current io_context: the run context first where the row
// asks for it, then the handler.
boost::asio::awaitable<CommandResult> dispatch_command(ParsedCommand command, Cli cli);

}  // namespace quvar::cli
