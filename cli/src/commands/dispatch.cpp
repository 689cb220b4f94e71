// The dispatcher: one handler per command, in the order of the command enumeration.
#include <fmt/format.h>

#include "handlers.hpp"
#include "quvar/cli/commands.hpp"
#include "quvar/cli/run_context.hpp"

namespace quvar::cli {
namespace {

CommandResult not_available(CommandTag tag) {
  return Err{AppError(fmt::format("command `{}` is not available yet", command_name(tag)))};
}

// A command whose handler starts by building the run context: its refusals come first.
CommandResult not_available_with_context(const Cli& cli, CommandTag tag) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available(tag);
}

}  // namespace

AppError error_provider_unavailable(crypto::CryptoError err) {
  return AppError("PQC provider unavailable: " + err.message());
}

boost::asio::awaitable<CommandResult> dispatch_command(Cli cli) {
  CliCommand command = std::move(cli.command);
  const CommandTag tag = command_tag(command);
  switch (tag) {
    case CommandTag::Version:
      co_return run_version_command(std::get<cmd::Version>(command).args, cli.json);
    case CommandTag::Init:
      co_return not_available(tag);
    case CommandTag::Keys:
    case CommandTag::Cert:
    case CommandTag::Encrypt:
    case CommandTag::Enc:
    case CommandTag::Decrypt:
    case CommandTag::Dec:
    case CommandTag::Sign:
    case CommandTag::Verify:
      co_return not_available_with_context(cli, tag);
    case CommandTag::Armor:
    case CommandTag::Dearmor:
    case CommandTag::Container:
      co_return not_available(tag);
    case CommandTag::Config:
      co_return run_config_command(std::get<cmd::Config>(command).command);
    case CommandTag::Trust:
      co_return not_available_with_context(cli, tag);
    case CommandTag::Doctor:
    case CommandTag::SelfTest:
      co_return not_available(tag);
    case CommandTag::Bench:
      co_return not_available_with_context(cli, tag);
    case CommandTag::Completions:
    case CommandTag::Man:
    case CommandTag::Playground:
      co_return not_available(tag);
    case CommandTag::Keygen:
    case CommandTag::Pub: {
      // Built here, before the handler reads anything.
      auto ctx = build_run_context(cli);
      if (!ctx.ok()) co_return Err{std::move(ctx).error()};
      co_return not_available(tag);
    }
    case CommandTag::Inspect:
      co_return not_available(tag);
    case CommandTag::Seal:
    case CommandTag::Open:
    case CommandTag::Tau:
      co_return not_available_with_context(cli, tag);
    case CommandTag::Mte:
      co_return not_available(tag);
  }
  co_return not_available(tag);
}

}  // namespace quvar::cli
