/*
 * Plain records, one per command or subcommand, filled by the readers in commands.hpp from the
 * parser's Matches. A command with subcommands is a std::variant alias whose alternative order is
 * the subcommand order of the matching name array in commands.hpp (kKeysSubcommandNames,
 * kCertSubcommandNames, ...), so an index taken from one is valid in the other. A field of plain
 * Path or std::string type has no empty state, so its reader either fills it or returns the
 * missing-argument error. Each defaulted operator== compares every field, which lets two parses be
 * compared as whole records.
 */
#pragma once
// The argument records of every command: plain structures whose fields carry the ids of
// the arguments that fill them, in definition order. Optional values are empty when the
// option was absent; always-filled values hold the parser's default when it was absent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "quvar/cli/suite_arg.hpp"

namespace quvar::cli {

using Path = std::filesystem::path;

// The record of a command without arguments of its own (doctor, self-test, mte).
struct NoArgs {
  // Records without fields still compare, so variants that hold them keep their defaulted
  // equality.
  bool operator==(const NoArgs&) const = default;
};

// ---- version, init ----

struct VersionArgs {
  bool json = false;
  bool operator==(const VersionArgs&) const = default;
};

struct InitArgs {
  bool force = false;
  bool operator==(const InitArgs&) const = default;
};

// ---- keys, keygen, pub ----

struct KeyGenArgs {
  std::optional<std::string> subject;
  std::optional<std::string> name;
  std::optional<std::string> org;
  // The suite used when none is given; the encrypt records instead keep an optional suite, where
  // empty means not given.
  SuiteArg suite = SuiteArg::Pq5;
  // An unsigned 32-bit day count, so the largest accepted value is 4294967295.
  std::uint32_t expires_days = 365;
  // One comma-separated text that this record does not split or check.
  std::string usage = "encrypt,decrypt,sign,verify";
  std::optional<Path> out;
  std::optional<Path> out_dir;
  std::optional<Path> passphrase_file;
  std::optional<std::string> passphrase_env;  // the variable's name, not its content
  bool ask_passphrase = false;
  bool random_passphrase = false;
  bool print_random_passphrase = false;
  // The defaults of these three numbers are the only values this header fixes; it does not check
  // them.
  std::uint32_t kdf_memory = 65536;
  std::uint32_t kdf_time = 3;
  std::uint32_t kdf_threads = 4;
  bool self_signed = false;
  bool no_cert = false;
  bool armor = false;
  bool json = false;
  bool overwrite = false;
  bool operator==(const KeyGenArgs&) const = default;
};

struct KeyPublicArgs {
  // The key path is a plain Path, so this command cannot be read without it.
  Path key;
  std::optional<Path> out;
  std::optional<Path> passphrase_file;
  bool armor = false;
  bool json = false;
  bool operator==(const KeyPublicArgs&) const = default;
};

struct KeyInspectArgs {
  Path path;
  bool secret_metadata = false;
  bool json = false;
  bool operator==(const KeyInspectArgs&) const = default;
};

struct KeyFingerprintArgs {
  Path path;
  bool short_ = false;  // option --short, id "short"
  bool json = false;
  bool operator==(const KeyFingerprintArgs&) const = default;
};

struct KeyUnlockTestArgs {
  Path key;
  std::optional<Path> passphrase_file;
  bool operator==(const KeyUnlockTestArgs&) const = default;
};

struct KeyChangePassphraseArgs {
  Path key;
  bool no_backup = false;
  bool operator==(const KeyChangePassphraseArgs&) const = default;
};

struct KeyRotateArgs {
  Path key;
  std::optional<Path> out;
  std::optional<Path> passphrase_file;
  bool operator==(const KeyRotateArgs&) const = default;
};

struct KeyImportArgs {
  Path path;
  bool operator==(const KeyImportArgs&) const = default;
};

struct KeyExportArgs {
  // Kept as text, since it may be either a key id or a subject rather than a file.
  std::string key_id_or_subject;
  std::optional<Path> out;
  bool armor = false;
  bool operator==(const KeyExportArgs&) const = default;
};

// Generate, Public, Inspect, Fingerprint, UnlockTest, ChangePassphrase, Rotate, Import, Export.
using KeysCommand =
    std::variant<KeyGenArgs, KeyPublicArgs, KeyInspectArgs, KeyFingerprintArgs,
                 KeyUnlockTestArgs, KeyChangePassphraseArgs, KeyRotateArgs, KeyImportArgs,
                 KeyExportArgs>;

// ---- cert ----

struct CertIssueArgs {
  Path issuer_key;
  std::optional<Path> subject_pub;
  std::optional<Path> out;
  std::uint32_t expires_days = 365;
  std::string usage = "encrypt,verify";
  bool self_signed = false;
  std::optional<Path> passphrase_file;
  bool armor = false;
  bool json = false;
  bool operator==(const CertIssueArgs&) const = default;
};

struct CertInspectArgs {
  Path path;
  bool json = false;
  bool operator==(const CertInspectArgs&) const = default;
};

struct CertVerifyArgs {
  Path path;
  bool json = false;
  bool operator==(const CertVerifyArgs&) const = default;
};

struct CertFingerprintArgs {
  Path path;
  bool short_ = false;  // option --short, id "short"
  bool operator==(const CertFingerprintArgs&) const = default;
};

// Issue, Inspect, Verify, Fingerprint.
using CertCommand =
    std::variant<CertIssueArgs, CertInspectArgs, CertVerifyArgs, CertFingerprintArgs>;

// ---- sign, verify ----

struct SignArgs {
  Path key;
  Path sign_input;
  std::optional<Path> out;
  std::optional<Path> passphrase_file;
  bool armor = false;
  std::optional<std::string> context;
  bool json = false;
  bool operator==(const SignArgs&) const = default;
};

struct VerifyArgs {
  // Both the public key and the certificate are optional here; this record does not say which one
  // verification needs.
  std::optional<Path> pub_key;
  std::optional<Path> cert;
  Path verify_input;
  Path signature;
  std::optional<std::string> context;
  bool json = false;
  bool operator==(const VerifyArgs&) const = default;
};

// ---- trust ----

struct TrustAdd {
  // The certificate to add, given as a file path.
  Path cert;
  bool operator==(const TrustAdd&) const = default;
};
struct TrustRemove {
  // The entry to remove is named by its fingerprint text, not by a file.
  std::string fingerprint;
  bool operator==(const TrustRemove&) const = default;
};
struct TrustList {
  bool operator==(const TrustList&) const = default;
};
struct TrustVerify {
  // The certificate to check, given as a file path.
  Path cert;
  bool operator==(const TrustVerify&) const = default;
};

// Add, Remove, List, Verify.
using TrustCommand = std::variant<TrustAdd, TrustRemove, TrustList, TrustVerify>;

// ---- armor, dearmor, inspect, container ----

struct ArmorArgs {
  Path input;
  std::optional<Path> out;
  bool operator==(const ArmorArgs&) const = default;
};
// Same shape, filled by the same reader.
using DearmorArgs = ArmorArgs;

struct InspectArgs {
  Path path;
  bool json = false;
  bool header_map = false;
  bool operator==(const InspectArgs&) const = default;
};

struct ContainerInspectArgs {
  Path ci_input;  // option --input
  bool json = false;
  bool hex = false;
  bool header_map = false;
  bool show_offsets = false;
  bool operator==(const ContainerInspectArgs&) const = default;
};

// Inspect.
using ContainerCommand = std::variant<ContainerInspectArgs>;

// ---- encrypt, enc, seal ----

struct EncryptTextArgs {
  Path recipient;
  // The text to encrypt, when given on the command line rather than through the stdin flag.
  std::optional<std::string> text;
  std::optional<Path> out;
  bool stdin = false;
  bool stdout = false;
  // Empty when no suite was given, unlike the always-filled suite of KeyGenArgs.
  std::optional<SuiteArg> suite;
  std::optional<Path> sign_key;
  std::optional<Path> sign_passphrase_file;
  bool armor = false;
  bool json = false;
  std::optional<Path> tau;
  // Holds the name of an environment variable for the tau passphrase, as with passphrase_env
  // above.
  std::optional<std::string> tau_passphrase_env;
  bool operator==(const EncryptTextArgs&) const = default;
};

struct EncryptFileArgs {
  Path recipient;
  Path input;
  std::optional<Path> out;
  std::optional<SuiteArg> suite;
  std::optional<Path> sign_key;
  std::optional<Path> sign_passphrase_file;
  bool armor = false;
  bool json = false;
  bool force = false;
  std::optional<Path> tau;
  std::optional<std::string> tau_passphrase_env;
  bool operator==(const EncryptFileArgs&) const = default;
};

struct EncryptStreamArgs {
  Path recipient;
  bool stdin = false;
  bool stdout = false;
  std::optional<SuiteArg> suite;
  bool operator==(const EncryptStreamArgs&) const = default;
};

// Text, File, Stream.
using EncryptCommand = std::variant<EncryptTextArgs, EncryptFileArgs, EncryptStreamArgs>;

// ---- decrypt, dec, open ----

struct DecryptTextArgs {
  Path key;
  // The id is dt_input so that it differs from df_input in the file variant, though both use the
  // option --input.
  Path dt_input;  // option --input
  std::optional<Path> passphrase_file;
  std::optional<std::string> passphrase_env;
  bool ask_passphrase = false;
  std::optional<Path> verify_sender;
  bool require_signature = false;
  // require_signature and allow_unsigned are separate flags; this record does not resolve a
  // conflict between them.
  bool allow_unsigned = false;
  bool show_metadata = false;
  bool json = false;
  bool stdout = false;
  std::optional<Path> out;
  std::optional<Path> tau;
  bool operator==(const DecryptTextArgs&) const = default;
};

struct DecryptFileArgs {
  Path key;
  // The file variant's own id for --input.
  Path df_input;  // option --input
  std::optional<Path> out;
  std::optional<Path> passphrase_file;
  std::optional<std::string> passphrase_env;
  bool ask_passphrase = false;
  std::optional<Path> verify_sender;
  bool require_signature = false;
  bool allow_unsigned = false;
  bool show_metadata = false;
  bool json = false;
  // force appears only in the file variants, both here and in EncryptFileArgs.
  bool force = false;
  std::optional<Path> tau;
  bool operator==(const DecryptFileArgs&) const = default;
};

struct DecryptStreamArgs {
  Path key;
  bool stdin = false;
  bool stdout = false;
  std::optional<Path> passphrase_file;
  bool operator==(const DecryptStreamArgs&) const = default;
};

// Text, File, Stream.
using DecryptCommand = std::variant<DecryptTextArgs, DecryptFileArgs, DecryptStreamArgs>;

// ---- config ----

struct ConfigInit {
  bool operator==(const ConfigInit&) const = default;
};
struct ConfigGet {
  std::string key;
  bool operator==(const ConfigGet&) const = default;
};
struct ConfigSet {
  std::string key;
  // Key and value are both plain strings, so config set cannot be read unless both are given.
  std::string value;
  bool operator==(const ConfigSet&) const = default;
};
struct ConfigPath {
  bool operator==(const ConfigPath&) const = default;
};
struct ConfigShow {
  bool json = false;
  bool operator==(const ConfigShow&) const = default;
};

// Init, Get, Set, Path, Show.
using ConfigCommand = std::variant<ConfigInit, ConfigGet, ConfigSet, ConfigPath, ConfigShow>;

// ---- tau ----

struct TauGenerateArgs {
  Path key;
  Path out;
  std::optional<std::string> passphrase_env;
  std::optional<Path> passphrase_file;
  bool ask_passphrase = false;
  // Read as an unsigned 8-bit value, so the parser rejects anything above 255.
  std::uint8_t sections = 8;
  // A policy name kept as text; this record checks no name.
  std::string policy = "default";
  bool overwrite = false;
  bool operator==(const TauGenerateArgs&) const = default;
};

struct TauInspectArgs {
  Path tau;
  bool json = false;
  bool operator==(const TauInspectArgs&) const = default;
};

// Generate, Inspect.
using TauCommand = std::variant<TauGenerateArgs, TauInspectArgs>;

// ---- playground ----

struct PlaygroundArgs {
  // The default host is the loopback address, so the server is not reachable from other machines
  // unless a host is given.
  std::string host = "127.0.0.1";
  // A 16-bit port, so the parser's range check rejects values above 65535.
  std::uint16_t port = 8888;
  bool open = false;
  // open and no_open are independent flags here; which one wins is not decided in this record.
  bool no_open = false;
  std::string theme = "gruvbox";
  bool allow_mock = false;
  // An unsigned 64-bit size limit whose unit is given by the field name.
  std::uint64_t max_upload_mb = 128;
  bool readonly = false;
  bool no_temp_files = false;
  bool json = false;
  bool operator==(const PlaygroundArgs&) const = default;
};

// ---- bench, completions, man ----

struct BenchArgs {
  SuiteArg suite = SuiteArg::Pq5;
  bool json = false;
  // The number of runs, read as an unsigned 32-bit value.
  std::uint32_t iterations = 10;
  bool operator==(const BenchArgs&) const = default;
};

struct CompletionsArgs {
  // The shell name stays free text here, with no check that it names a known shell.
  std::string shell;
  bool operator==(const CompletionsArgs&) const = default;
};

struct ManArgs {
  // When empty, this record does not name any output file.
  std::optional<Path> out;
  bool operator==(const ManArgs&) const = default;
};

}  // namespace quvar::cli
