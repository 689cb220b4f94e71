// The dispatcher: one handler per command, in the order of the command enumeration.
#include <fmt/format.h>

#include "handlers.hpp"
#include "quvar/cli/commands.hpp"
#include "quvar/cli/run_context.hpp"
#include "quvar/playground/playground.hpp"

namespace quvar::cli {

CommandResult not_available_yet(std::string_view command) {
  return Err{AppError(fmt::format("command `{}` is not available yet", command))};
}

AppError error_provider_unavailable(crypto::CryptoError err) {
  return AppError("PQC provider unavailable: " + err.message());
}

namespace {

// Tries the text and file forms with get_if; whatever is left is read with std::get as the stream
// form, which throws std::bad_variant_access if the variant holds anything else.
CommandResult run_encrypt(const EncryptCommand& c, const Cli& cli) {
  if (auto* a = std::get_if<EncryptTextArgs>(&c)) return encrypt_text(*a, cli);
  if (auto* a = std::get_if<EncryptFileArgs>(&c)) return run_encrypt_file(*a, cli);
  return run_encrypt_stream(std::get<EncryptStreamArgs>(c), cli);
}

// Same shape as run_encrypt: text, then file, then std::get for the stream form.
CommandResult run_decrypt(const DecryptCommand& c, const Cli& cli) {
  if (auto* a = std::get_if<DecryptTextArgs>(&c)) return decrypt_text(*a, cli);
  if (auto* a = std::get_if<DecryptFileArgs>(&c)) return run_decrypt_file(*a, cli);
  return run_decrypt_stream(std::get<DecryptStreamArgs>(c), cli);
}

// keygen and pub: the run context is built here, before the handler reads anything.
template <class Args, class Handler>
CommandResult with_run_context(const Args& args, const Cli& cli, Handler handler) {
  // QUVAR_TRY returns the build error before the handler runs, so generate_key_bundle and
  // export_public_key take a finished RunContext instead of the Cli.
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  return handler(args, ctx);
}

// Each case reads the alternative named by its tag with std::get, so the tag and the variant's
// content must agree. Encrypt and Enc, and Decrypt and Dec, reach the same helper. Seal and Open
// go straight to the text handlers. Config is the one handler given no Cli.
CommandResult run(CliCommand& command, const Cli& cli) {
  switch (command_tag(command)) {
    case CommandTag::Version:
      return run_version_command(std::get<cmd::Version>(command).args, cli.json);
    case CommandTag::Init: return run_init_command(std::get<cmd::Init>(command).args, cli);
    case CommandTag::Keys: return run_keys_command(std::get<cmd::Keys>(command).command, cli);
    case CommandTag::Cert: return run_cert_command(std::get<cmd::Cert>(command).command, cli);
    case CommandTag::Encrypt: return run_encrypt(std::get<cmd::Encrypt>(command).command, cli);
    case CommandTag::Enc: return run_encrypt(std::get<cmd::Enc>(command).command, cli);
    case CommandTag::Decrypt: return run_decrypt(std::get<cmd::Decrypt>(command).command, cli);
    case CommandTag::Dec: return run_decrypt(std::get<cmd::Dec>(command).command, cli);
    case CommandTag::Sign: return run_sign_command(std::get<cmd::Sign>(command).args, cli);
    case CommandTag::Verify: return run_verify_command(std::get<cmd::Verify>(command).args, cli);
    case CommandTag::Armor: return run_armor_command(std::get<cmd::Armor>(command).args, cli);
    case CommandTag::Dearmor:
      return run_dearmor_command(std::get<cmd::Dearmor>(command).args, cli);
    // Only ContainerInspectArgs is read from the container command, so inspect is the one
    // container subcommand that this switch can run.
    case CommandTag::Container:
      return run_container_inspect(
          std::get<ContainerInspectArgs>(std::get<cmd::Container>(command).command), cli);
    case CommandTag::Config: return run_config_command(std::get<cmd::Config>(command).command);
    case CommandTag::Trust: return run_trust_command(std::get<cmd::Trust>(command).command, cli);
    case CommandTag::Doctor: return run_doctor_command(cli);
    case CommandTag::SelfTest: return run_self_test(cli);
    case CommandTag::Bench: return run_bench_command(std::get<cmd::Bench>(command).args, cli);
    case CommandTag::Completions:
      return run_completions_command(std::get<cmd::Completions>(command).args, cli);
    case CommandTag::Man: return run_man_command(std::get<cmd::Man>(command).args, cli);
    // dispatch_command takes Playground before calling run; if it did get here, the break leads to
    // the "unknown" error below.
    case CommandTag::Playground: break;  // awaited below
    case CommandTag::Keygen:
      return with_run_context(std::get<cmd::Keygen>(command).args, cli, generate_key_bundle);
    case CommandTag::Pub:
      return with_run_context(std::get<cmd::Pub>(command).args, cli, export_public_key);
    case CommandTag::Inspect:
      return run_inspect_command(std::get<cmd::Inspect>(command).args, cli);
    case CommandTag::Seal: return encrypt_text(std::get<cmd::Seal>(command).args, cli);
    case CommandTag::Open: return decrypt_text(std::get<cmd::Open>(command).args, cli);
    case CommandTag::Tau: return run_tau_command(std::get<cmd::Tau>(command).command, cli);
    case CommandTag::Mte: return run_mte_command(cli);
  }
  return not_available_yet("unknown");  // every tag is handled above
}

}  // namespace

// Cli arrives by value so its command can be moved out, which leaves the handlers a Cli without
// its command. Only the playground is co_awaited; every other command runs synchronously inside
// run and its result is co_returned.
boost::asio::awaitable<CommandResult> dispatch_command(Cli cli) {
  CliCommand command = std::move(cli.command);
  // The playground is the one command that waits: its server runs on this same io_context.
  if (auto* p = std::get_if<cmd::Playground>(&command)) {
    co_return co_await playground::run_playground(std::move(p->args));
  }
  co_return run(command, cli);
}

}  // namespace quvar::cli
