// The tree, the reader and the dispatcher, each a walk over the command table.
#include "command_table.hpp"

#include <array>

#include "quvar/cli/root.hpp"
#include "quvar/cli/run_context.hpp"
#include "root_parts.hpp"

namespace quvar::cli {

namespace {

// Folds over every row and is true only when each row's tag equals its index. command_tag and
// command_name cast between tag and index, so a row out of place would misname and misroute
// commands; the assertion turns that into a compile error.
template <std::size_t... I>
constexpr bool tags_match_positions(std::index_sequence<I...>) {
  return ((std::get<I>(kCommandTable).tag == static_cast<CommandTag>(I)) && ...);
}
static_assert(tags_match_positions(std::make_index_sequence<kCommandCount>{}),
              "each row sits at its tag's position");

template <std::size_t... I>
constexpr std::array<std::string_view, kCommandCount> names(std::index_sequence<I...>) {
  return {std::string_view(std::get<I>(kCommandTable).name)...};
}
// Row names in table order, built at compile time, so a position finds its name.
constexpr auto kCommandNames = names(std::make_index_sequence<kCommandCount>{});

// Row I's record, read from its command's matches, at index I of the parsed command.
template <std::size_t I>
Result<ParsedCommand, ParseError> read_row(Matches& m) {
  auto record = std::get<I>(kCommandTable).args.read(m);
  if (!record.ok()) return Err{std::move(record).error()};
  // Built by index, not by type: twin rows such as encrypt and enc hold the same record type, so
  // only the index keeps them apart.
  return ParsedCommand{std::in_place_index<I>, std::move(record).value()};
}

// Row I's handler with what the row asks for: the run context, built before the handler reads
// anything (its first failure is the command's error), or the command line's switches alone.
template <std::size_t I>
boost::asio::awaitable<CommandResult> run_row(const ParsedCommand& command, const Cli& cli) {
  const auto& row = std::get<I>(kCommandTable);
  const auto& args = std::get<I>(command);
  RunContext ctx;
  if (row.setup == Setup::RunContext) {
    auto built = build_run_context(cli);
    // A failed run context ends the command with its error before the handler runs.
    if (!built.ok()) co_return Err{std::move(built).error()};
    ctx = std::move(built).value();
  } else {
    ctx = command_line_switches(cli);
  }
  using Handled = decltype(row.handle(args, ctx));
  // A handler returns either a CommandResult or an awaitable of one, as playground's does; this
  // picks at compile time whether to wait.
  if constexpr (std::is_same_v<Handled, CommandResult>)
    co_return row.handle(args, ctx);
  else
    co_return co_await row.handle(args, ctx);
}

template <std::size_t... I>
Result<ParsedCommand, ParseError> read_by_name(Matches& m, std::string_view name,
                                               std::index_sequence<I...>) {
  using Reader = Result<ParsedCommand, ParseError> (*)(Matches&);
  constexpr std::array<Reader, kCommandCount> readers = {&read_row<I>...};
  // Linear search over the names; a name matching no row gives invalid_subcommand.
  for (std::size_t i = 0; i < kCommandCount; ++i)
    if (kCommandNames[i] == name) return readers[i](m);
  return Err{ParseError::invalid_subcommand(name)};
}

// Adds every row as a subcommand of root, in table order, each built by its Leaf or Holder and
// given its about text.
template <std::size_t... I>
void add_rows(Command& root, std::index_sequence<I...>) {
  (root.subcommand(std::move(std::get<I>(kCommandTable)
                                 .args.build(std::get<I>(kCommandTable).name)
                                 .about(std::get<I>(kCommandTable).about))),
   ...);
}

template <std::size_t... I>
boost::asio::awaitable<CommandResult> run_by_index(const ParsedCommand& command, const Cli& cli,
                                                   std::index_sequence<I...>) {
  using Runner = boost::asio::awaitable<CommandResult> (*)(const ParsedCommand&, const Cli&);
  constexpr std::array<Runner, kCommandCount> runners = {&run_row<I>...};
  // The variant's index is the row's position, so it picks the runner for the record it holds.
  co_return co_await runners[command.index()](command, cli);
}

}  // namespace

std::string_view command_name(CommandTag tag) {
  return kCommandNames[static_cast<std::size_t>(tag)];
}

AppError error_provider_unavailable(crypto::CryptoError err) {
  return AppError("PQC provider unavailable: " + err.message());
}

Command build_cli_command() {
  Command root("quvar");
  root.group("Cli");
  add_rows(root, std::make_index_sequence<kCommandCount>{});
  return detail::add_root_parts(std::move(root));
}

Result<ParsedCommand, ParseError> read_command(Matches& root) {
  // Removes the chosen subcommand's name and matches from the root; an absent one is a
  // missing_subcommand error.
  auto chosen = root.take_subcommand();
  if (!chosen) return Err{ParseError::missing_subcommand()};
  return read_by_name(chosen->second, chosen->first, std::make_index_sequence<kCommandCount>{});
}

// Takes the command and the switches by value, so they live in the coroutine frame for as long as
// the references passed down are used across the wait.
boost::asio::awaitable<CommandResult> dispatch_command(ParsedCommand command, Cli cli) {
  co_return co_await run_by_index(command, cli, std::make_index_sequence<kCommandCount>{});
}

}  // namespace quvar::cli
