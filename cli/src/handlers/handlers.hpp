#pragma once
// The command handlers the command table names, one source file per command family
// (handlers/<family>.cpp). Each gets its record and the run context the dispatcher built for it
// (only the command line's switches for rows that do not ask for more). Handlers are
// synchronous, except the playground's: every file, terminal and stream access is blocking.

// clang-format off
#include <utility>  // before asio: its awaitable.hpp uses std::exchange without it
#include <boost/asio/awaitable.hpp>
// clang-format on

#include "quvar/cli/args.hpp"
#include "quvar/cli/dispatch.hpp"
#include "quvar/cli/run_context.hpp"

namespace quvar::playground {
struct PlaygroundSettings;
}

namespace quvar::cli {

// version.cpp: the seven-line text, or JSON with the command's or the global --json.
CommandResult run_version_command(const VersionArgs& args, const RunContext& ctx);
// config.cpp: config init/get/set/path/show on config.toml in the home directory.
CommandResult run_config_command(const ConfigCommand& command, const RunContext& ctx);
// init.cpp
CommandResult run_init_command(const InitArgs& args, const RunContext& ctx);

// keygen.cpp: keys generate / keygen and keys public / pub.
CommandResult generate_key_bundle(const KeyGenArgs& args, const RunContext& ctx);
CommandResult export_public_key(const KeyPublicArgs& args, const RunContext& ctx);
// keys.cpp: one of the nine subcommands.
CommandResult run_keys_command(const KeysCommand& command, const RunContext& ctx);

// cert.cpp
CommandResult run_cert_command(const CertCommand& command, const RunContext& ctx);

// encrypt.cpp: encrypt and enc, and seal (encrypt_text)
CommandResult run_encrypt_command(const EncryptCommand& command, const RunContext& ctx);
CommandResult encrypt_text(const EncryptTextArgs& args, const RunContext& ctx);
CommandResult run_encrypt_file(const EncryptFileArgs& args, const RunContext& ctx);
CommandResult run_encrypt_stream(const EncryptStreamArgs& args, const RunContext& ctx);

// decrypt.cpp: decrypt and dec, and open (decrypt_text)
CommandResult run_decrypt_command(const DecryptCommand& command, const RunContext& ctx);
CommandResult decrypt_text(const DecryptTextArgs& args, const RunContext& ctx);
CommandResult run_decrypt_file(const DecryptFileArgs& args, const RunContext& ctx);
CommandResult run_decrypt_stream(const DecryptStreamArgs& args, const RunContext& ctx);

// sign.cpp
CommandResult run_sign_command(const SignArgs& args, const RunContext& ctx);
CommandResult run_verify_command(const VerifyArgs& args, const RunContext& ctx);

// armor.cpp
CommandResult run_armor_command(const ArmorArgs& args, const RunContext& ctx);
CommandResult run_dearmor_command(const DearmorArgs& args, const RunContext& ctx);

// container.cpp: container inspect, and the inspect command (a container goes on to
// run_container_inspect).
CommandResult run_container_command(const ContainerCommand& command, const RunContext& ctx);
CommandResult run_container_inspect(const ContainerInspectArgs& args, const RunContext& ctx);
CommandResult run_inspect_command(const InspectArgs& args, const RunContext& ctx);

// trust.cpp
CommandResult run_trust_command(const TrustCommand& command, const RunContext& ctx);

// doctor.cpp, selftest.cpp, bench.cpp
CommandResult run_doctor_command(const NoArgs& args, const RunContext& ctx);
CommandResult run_self_test(const NoArgs& args, const RunContext& ctx);
CommandResult run_bench_command(const BenchArgs& args, const RunContext& ctx);

// docs.cpp: completions, man pages and the MTE explainer.
CommandResult run_completions_command(const CompletionsArgs& args, const RunContext& ctx);
CommandResult run_man_command(const ManArgs& args, const RunContext& ctx);
CommandResult run_mte_command(const NoArgs& args, const RunContext& ctx);

// tau.cpp
CommandResult run_tau_command(const TauCommand& command, const RunContext& ctx);

// playground.cpp: the local web server, awaited on the dispatcher's io_context, with the
// settings made from the command's own options.
playground::PlaygroundSettings playground_settings(const PlaygroundArgs& args);
boost::asio::awaitable<CommandResult> run_playground_command(const PlaygroundArgs& args,
                                                             const RunContext& ctx);

}  // namespace quvar::cli
