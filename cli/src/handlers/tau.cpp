// The tau command family: generate a τ datum for an existing key, inspect one.

#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/format/files.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/records.hpp"
#include "quvar/format/tau_file.hpp"
#include "files/file_helpers.hpp"
#include "checks/record_checks.hpp"
#include "unlock/passphrase.hpp"
#include "unlock/tau_unlock.hpp"
#include "files/paths.hpp"
#include "handlers/report_fields.hpp"
#include "files/read_file.hpp"

namespace quvar::cli {

namespace {

// These are the only two suite ids tau_generate accepts; any other key is refused with its id
// shown in hex.
constexpr std::uint16_t kPq5SuiteId = 0x0101;
constexpr std::uint16_t kMtePq5SuiteId = 0x0200;

// The new datum's passphrase: exactly one source, the first that applies.
Result<SecretString, AppError> new_tau_passphrase(const TauGenerateArgs& args,
                                                  const RunContext& ctx) {
  // Sources are tried in the order environment variable, file, terminal; only the first that
  // applies is used, even if reading from it fails.
  if (args.passphrase_env) {
    return read_passphrase("Key passphrase", std::nullopt, args.passphrase_env, false);
  }
  if (args.passphrase_file) {
    return read_passphrase("Key passphrase", args.passphrase_file, std::nullopt, false);
  }
  // The terminal is prompted when --ask-passphrase is set or when not quiet; quiet mode with no
  // other source falls through to the final error.
  if (args.ask_passphrase || !ctx.quiet) {
    auto line = read_hidden_line("Key passphrase: ");
    if (!line) return Err{AppError("failed to read passphrase from terminal")};
    return std::move(line).value();
  }
  return Err{AppError("no passphrase source provided")};
}

// Loads and checks the key, reads the new datum's passphrase, resolves the policy name and builds
// the datum, then writes it to a temporary file and moves it into place with owner-only
// permissions and a sync. The passphrase and policy are handled before the output path is
// examined, so an existing file is reported only after those steps.
CommandResult tau_generate(const TauGenerateArgs& args, const RunContext& ctx) {
  auto key = format::load_key_file(args.key);
  if (!key) {
    return Err{read_failure(fmt::format("failed to load key: {}", format::display_path(args.key)),
                            key.error())};
  }
  if (key->suite_id != kPq5SuiteId && key->suite_id != kMtePq5SuiteId) {
    return Err{AppError(fmt::format(
        "\u03c4 generation requires a PQ5 or MTE-PQ5 key, but key suite is 0x{:04x}",
        key->suite_id))};
  }
  // The datum is bound to the key's fingerprint, which must be the key's own.
  QUVAR_CHECK(require_identity_binding(*key, args.key));
  // The datum takes the key's costs.
  QUVAR_CHECK(require_bounded_costs(key->kdf, args.key));

  QUVAR_TRY(const SecretString passphrase, new_tau_passphrase(args, ctx));

  // Maps the policy name to an id; an unknown name gets an error listing the three accepted names.
  const auto policy_id = format::tau_policy_id(args.policy);
  if (!policy_id) {
    return Err{AppError(fmt::format(
        "unknown policy '{}'; use: default, archive, high-assurance", args.policy))};
  }
  // The datum is built from the key's fingerprint and KDF costs, the requested section count, and
  // the policy's label and id, together with the new passphrase.
  QUVAR_TRY(const format::QTauFile tau,
            make_tau_datum(key->fingerprint, args.sections, args.policy, *policy_id, key->kdf,
                           passphrase.str()));

  // Either --overwrite or the global force flag allows an existing file to be replaced.
  if (path_exists(args.out) && !args.overwrite && !ctx.force) {
    return Err{already_exists(args.out, "--overwrite to replace")};
  }
  // The output may be neither the passphrase file nor the key file.
  QUVAR_CHECK(refuse_output_over_inputs(args.out, {args.passphrase_file}, {args.key}));
  // The text is first written to this temporary path, which write_file_atomically then moves over
  // args.out.
  const std::filesystem::path temp = tau_temp_path(args.out);
  const std::string text = format::tau_file_to_json(tau);
  auto written = format::write_file_atomically(args.out, temp, as_bytes(text),
                                               format::kOwnerOnly, /*sync=*/true,
                                               "failed to write temp file");
  if (!written) {
    // The rename is the only step whose cause is a plain I/O error.
    if (std::holds_alternative<IoError>(written.error().cause)) {
      return Err{
          AppError(fmt::format("failed to finalize {}", format::display_path(args.out)))};
    }
    // Other failures keep the message they carry, such as the temp-file text passed above.
    return Err{AppError(std::move(written).error().message)};
  }

  if (!ctx.quiet) {
    QUVAR_CHECK(print_line(
        green(fmt::format("\u03c4 datum written to {}", format::display_path(args.out)))));
    print_table({
        {"Type", "qtau"},
        {"Suite", "MTE-PQ5 (0x0200)"},
        {"Bound key FP", format_fingerprint(key->fingerprint, false)},
        {"Sections", std::to_string(tau.section_count)},
        {"Policy", args.policy},
        {"Created", tau.created_at},
        {"Encrypted", "yes"},
    });
    QUVAR_CHECK(print_line(cyan("Keep this file private. Do not share or upload .qtau files.")));
  }
  return 0;
}

// Reads only the datum's plain fields and never asks for a passphrase.
CommandResult tau_inspect(const TauInspectArgs& args, const RunContext& ctx) {
  auto loaded = format::load_tau_file(args.tau);
  if (!loaded) {
    return Err{read_failure(
        fmt::format("failed to load tau file: {}", format::display_path(args.tau)),
        loaded.error())};
  }
  const format::QTauFile& tau = *loaded;

  if (args.json || ctx.json) {
    Json report = Json::object();
    report["created_at"] = tau.created_at;
    // Always true: the datum is reported as encrypted without any check.
    report["encrypted"] = true;
    // A missing expiry becomes null, so the JSON report always contains every field.
    report["expires_at"] = tau.expires_at ? Json(*tau.expires_at) : Json(nullptr);
    report["key_fingerprint"] = tau.key_fingerprint;
    report["policy_label"] = tau.policy_label;
    report["section_count"] = tau.section_count;
    report["suite_id"] = tau.suite_id;
    report["suite_name"] = tau.suite_name;
    report["type"] = tau.type;
    report["version"] = tau.version;
    QUVAR_CHECK(print_json(report));
    return 0;
  }

  print_heading(fmt::format("QuvAr \u03c4 Datum File: {}", format::display_path(args.tau)));
  std::vector<TableRow> rows = {
      {"Type", "qtau"},
      {"Version", tau.version},
      {"Suite", suite_with_id(tau.suite_name, tau.suite_id)},
      {"Bound key FP", format_fingerprint(tau.key_fingerprint, false)},
      {"Policy label", tau.policy_label},
      {"Sections", std::to_string(tau.section_count)},
      {"Created", tau.created_at},
      {"Encrypted", "yes \u2014 Argon2id + AES-256-GCM"},
  };
  // The Expires row is added only when the datum has an expiry.
  if (tau.expires_at) rows.emplace_back("Expires", *tau.expires_at);
  print_table(rows);
  QUVAR_CHECK(print_line(
      cyan("Secret decoding material is not shown. Do not share or upload .qtau files.")));
  return 0;
}

}  // namespace

// Any command that is not generate is handled as inspect.
CommandResult run_tau_command(const TauCommand& command, const RunContext& ctx) {
  if (const auto* generate = std::get_if<TauGenerateArgs>(&command)) {
    return tau_generate(*generate, ctx);
  }
  return tau_inspect(std::get<TauInspectArgs>(command), ctx);
}

}  // namespace quvar::cli
