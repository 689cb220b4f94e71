#pragma once
// The argument declarations of every command family (args/<family>.cpp): a record's
// declaration for a command that reads one record, the subcommand list for a command that
// holds an enumeration. The command table names one of them per top-level command.
#include "args/declare.hpp"
#include "quvar/cli/args.hpp"

namespace quvar::cli::args {

// program.cpp
ArgsDecl<VersionArgs> version_args();
ArgsDecl<InitArgs> init_args();
ArgsDecl<NoArgs> no_args();  // doctor, self-test, mte
ArgsDecl<BenchArgs> bench_args();
ArgsDecl<CompletionsArgs> completions_args();
ArgsDecl<ManArgs> man_args();
ArgsDecl<PlaygroundArgs> playground_args();

// keys.cpp: keys generate / keygen, keys public / pub
Subcommands<KeysCommand> keys_subcommands();
ArgsDecl<KeyGenArgs> keygen_args();
ArgsDecl<KeyPublicArgs> key_public_args();

// cert.cpp, trust.cpp, config.cpp, tau.cpp
Subcommands<CertCommand> cert_subcommands();
Subcommands<TrustCommand> trust_subcommands();
Subcommands<ConfigCommand> config_subcommands();
Subcommands<TauCommand> tau_subcommands();

// encrypt.cpp, decrypt.cpp: the "text" records are also seal and open
Subcommands<EncryptCommand> encrypt_subcommands();
ArgsDecl<EncryptTextArgs> encrypt_text_args();
Subcommands<DecryptCommand> decrypt_subcommands();
ArgsDecl<DecryptTextArgs> decrypt_text_args();

// sign.cpp, armor.cpp, container.cpp
ArgsDecl<SignArgs> sign_args();
ArgsDecl<VerifyArgs> verify_args();
ArgsDecl<ArmorArgs> armor_args();
ArgsDecl<DearmorArgs> dearmor_args();
Subcommands<ContainerCommand> container_subcommands();
ArgsDecl<InspectArgs> inspect_args();

}  // namespace quvar::cli::args
