#pragma once
// The command handlers the dispatcher calls, one source file per command family
// (<family>_cmd.cpp). Handlers are synchronous: every file, terminal and stream access is
// blocking, so an awaited handler completes in the step that starts it. The `cli` argument
// carries the global options; its command has already been moved out.
#include <string_view>

#include "quvar/cli/args.hpp"
#include "quvar/cli/cli.hpp"
#include "quvar/cli/dispatch.hpp"
#include "quvar/cli/run_context.hpp"

namespace quvar::cli {

// The answer of a command whose handler is not built yet.
CommandResult not_available_yet(std::string_view command);

// version_cmd.cpp: the seven-line text, or JSON with the command's or the global --json.
CommandResult run_version_command(const VersionArgs& args, bool global_json);
// config_cmd.cpp: config init/get/set/path/show on config.toml in the home directory.
CommandResult run_config_command(const ConfigCommand& command);
// init_cmd.cpp
CommandResult run_init_command(const InitArgs& args, const Cli& cli);

// keygen_cmd.cpp: keys generate / keygen and keys public / pub, with the run context built.
CommandResult generate_key_bundle(const KeyGenArgs& args, const RunContext& ctx);
CommandResult export_public_key(const KeyPublicArgs& args, const RunContext& ctx);
// keys_cmd.cpp: builds the run context, then runs one of the nine subcommands.
CommandResult run_keys_command(const KeysCommand& command, const Cli& cli);

// cert_cmd.cpp
CommandResult run_cert_command(const CertCommand& command, const Cli& cli);

// encrypt_cmd.cpp
CommandResult encrypt_text(const EncryptTextArgs& args, const Cli& cli);
CommandResult run_encrypt_file(const EncryptFileArgs& args, const Cli& cli);
CommandResult run_encrypt_stream(const EncryptStreamArgs& args, const Cli& cli);

// decrypt_cmd.cpp
CommandResult decrypt_text(const DecryptTextArgs& args, const Cli& cli);
CommandResult run_decrypt_file(const DecryptFileArgs& args, const Cli& cli);
CommandResult run_decrypt_stream(const DecryptStreamArgs& args, const Cli& cli);

// sign_cmd.cpp
CommandResult run_sign_command(const SignArgs& args, const Cli& cli);
CommandResult run_verify_command(const VerifyArgs& args, const Cli& cli);

// armor_cmd.cpp
CommandResult run_armor_command(const ArmorArgs& args, const Cli& cli);
CommandResult run_dearmor_command(const DearmorArgs& args, const Cli& cli);

// container_cmd.cpp: container inspect, and the inspect command (a container goes on to
// run_container_inspect).
CommandResult run_container_inspect(const ContainerInspectArgs& args, const Cli& cli);
CommandResult run_inspect_command(const InspectArgs& args, const Cli& cli);

// trust_cmd.cpp
CommandResult run_trust_command(const TrustCommand& command, const Cli& cli);

// doctor_cmd.cpp, selftest_cmd.cpp, bench_cmd.cpp
CommandResult run_doctor_command(const Cli& cli);
CommandResult run_self_test(const Cli& cli);
CommandResult run_bench_command(const BenchArgs& args, const Cli& cli);

// docs_cmd.cpp: completions, man pages and the MTE explainer.
CommandResult run_completions_command(const CompletionsArgs& args, const Cli& cli);
CommandResult run_man_command(const ManArgs& args, const Cli& cli);
CommandResult run_mte_command(const Cli& cli);

// tau_cmd.cpp
CommandResult run_tau_command(const TauCommand& command, const Cli& cli);

}  // namespace quvar::cli
