// container inspect and inspect: what a container's header or a record file holds, no key
// needed.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/text_file.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/container_report.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/paths.hpp"
#include "quvar/format/records.hpp"
#include "quvar/format/signature.hpp"
#include "files/read_file.hpp"
#include "checks/record_checks.hpp"
#include "files/paths.hpp"
#include "handlers/report_fields.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using format::display_path;

// The separator goes only between items, and an empty list gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += sep;
    out += items[i];
  }
  return out;
}

std::string yes_no(bool b) {
  return b ? "yes" : "no";
}

// Ids 0 to 2 have names; any other id prints as, for example, "unknown (7)" instead of failing.
std::string mte_policy_name(std::uint8_t id) {
  switch (id) {
    case 0:
      return "default";
    case 1:
      return "archive";
    case 2:
      return "high-assurance";
    default:
      return fmt::format("unknown ({})", id);
  }
}

// Keys are in alphabetical order; the two fingerprints become hex text, and the MTE fields go
// through optional_json for the case where they are absent.
Json report_json(const format::ContainerReport& r) {
  return Json{
      {"cert_type", r.cert_type},
      {"flags", r.flags},
      {"flags_decoded", r.flags_decoded},
      {"has_certificate", r.has_certificate},
      {"has_mte_envelope", r.has_mte_envelope},
      {"has_signature", r.has_signature},
      {"header_auth_tag", r.header_auth_tag},
      {"kem_ct_digest", r.kem_ct_digest},
      {"kem_ct_len", r.kem_ct_len},
      {"magic", r.magic},
      {"mte_policy_id", optional_json(r.mte_policy_id)},
      {"mte_section_count", optional_json(r.mte_section_count)},
      {"nonce", r.nonce},
      {"payload_length", r.payload_length},
      {"quvc_offset", r.quvc_offset},
      {"quvc_present", r.quvc_present},
      {"recipient_fingerprint", r.recipient_fingerprint.hex()},
      {"security_tier", r.security_tier},
      {"sender_fingerprint", r.sender_fingerprint.hex()},
      {"suite_id", r.suite_id},
      {"suite_name", r.suite_name},
      {"total_size", r.total_size},
      {"version", r.version},
  };
}

std::vector<TableRow> report_rows(const format::ContainerReport& r) {
  // With no decoded names the Flags row reads, for example, "0x00 (none)"; the raw byte is always
  // printed with at least two hex digits.
  const std::string flag_names = r.flags_decoded.empty() ? "none" : join(r.flags_decoded, ", ");
  return {
      {"Magic", r.magic},
      {"Version", fmt::format("{}", r.version)},
      {"Flags", fmt::format("0x{:02x} ({})", r.flags, flag_names)},
      {"Security tier", fmt::format("{}", r.security_tier)},
      {"Suite", suite_with_id(r.suite_name, r.suite_id)},
      {"Payload length", fmt::format("{} bytes", r.payload_length)},
      {"Total size", fmt::format("{} bytes", r.total_size)},
      {"Sender FP", r.sender_fingerprint.hex()},
      {"Recipient FP", r.recipient_fingerprint.hex()},
      {"KEM CT digest", r.kem_ct_digest},
      {"Nonce", r.nonce},
      {"QUVC marker",
       r.quvc_present ? fmt::format("present at 0x{:02x}", r.quvc_offset) : "MISSING"},
      {"Header auth tag", r.header_auth_tag},
      {"KEM CT length", fmt::format("{} bytes", r.kem_ct_len)},
      {"Has signature", yes_no(r.has_signature)},
      {"Has certificate", yes_no(r.has_certificate)},
  };
}

std::string header_map(const format::ContainerReport& r) {
  // Columns have fixed widths of 10, 8 and 28 under an 80-dash rule; a value wider than its column
  // pushes the rest of its row right rather than being cut.
  std::string out = fmt::format("{:<10}  {:<8}  {:<28}  Value\n", "Offset", "Size", "Field");
  out += std::string(80, '-') + "\n";
  // Offsets print as six hex digits, so offset 16 shows as 0x000010.
  for (const auto& f : r.fields)
    out += fmt::format("0x{:06x}   {:<8}  {:<28}  {}\n", f.offset, f.length, f.name, f.value);
  return out;
}

// ---- record files ----

// The six rows private and public key reports share.
template <class Record>
std::vector<TableRow> key_rows(const Record& k) {
  // Record must expose subject, suite name and id, key id, fingerprint, usage and creation time;
  // QKeyFile and QPubFile are both used with it below.
  return {
      {"Subject", k.subject},
      {"Suite", suite_with_id(k.suite_name, k.suite_id)},
      {"Key ID", k.key_id},
      {"Fingerprint", k.fingerprint},
      {"Usage", usage_list(k.key_usage)},
      {"Created", k.created_at},
  };
}

// The identity binding is checked before anything is printed, so a key that fails it produces an
// error and no report. Only metadata fields are shown, so no passphrase is asked for.
CommandResult inspect_private_key(const fs::path& path, bool json) {
  auto loaded = format::load_key_file(path);
  if (!loaded) return Err{failed_to_load(path, loaded.error())};
  QUVAR_CHECK(require_identity_binding(*loaded, path));
  const format::QKeyFile& k = *loaded;
  // A missing expiry is written as JSON null rather than left out.
  if (json) {
    const Json report = {
        {"type", k.type},
        {"version", k.version},
        {"subject", k.subject},
        {"suite_id", k.suite_id},
        {"suite_name", k.suite_name},
        {"key_id", k.key_id},
        {"fingerprint", k.fingerprint},
        {"key_usage", crypto::key_usage_to_names(k.key_usage)},
        {"created_at", k.created_at},
        {"expires_at", k.expires_at ? Json(*k.expires_at) : Json(nullptr)},
    };
    QUVAR_CHECK(print_json(report));
    return 0;
  }
  print_heading(fmt::format("Private Key: {}", display_path(path)));
  print_table(key_rows(k));
  return 0;
}

CommandResult inspect_public_key(const fs::path& path, bool json) {
  auto loaded = format::load_pub_file(path);
  if (!loaded) return Err{failed_to_load(path, loaded.error())};
  QUVAR_CHECK(require_identity_binding(*loaded, path));
  if (json) {
    // The JSON comes from format's own serializer for public key files rather than a hand-built
    // object, with a newline added.
    QUVAR_CHECK(write_stdout(format::pub_file_to_json(*loaded) + "\n"));
    return 0;
  }
  print_heading(fmt::format("Public Key: {}", display_path(path)));
  print_table(key_rows(*loaded));
  return 0;
}

// Unlike the key reports, no identity binding or signature check runs here, and the suite is shown
// by name only.
CommandResult inspect_certificate(const fs::path& path, bool json) {
  auto loaded = format::load_cert_file(path);
  if (!loaded) return Err{failed_to_load(path, loaded.error())};
  const format::QCertFile& c = *loaded;
  if (json) {
    const Json report = {
        {"type", c.type},
        {"issuer", c.issuer},
        {"subject", c.subject},
        {"suite_name", c.suite_name},
        {"serial", c.serial},
        {"not_before", c.validity.not_before},
        {"not_after", c.validity.not_after},
        {"self_signed", c.self_signed},
        {"fingerprint", c.certificate_fingerprint},
        {"algorithm", c.signature_algorithm},
    };
    QUVAR_CHECK(print_json(report));
    return 0;
  }
  print_heading(fmt::format("Certificate: {}", display_path(path)));
  print_table({
      {"Issuer", c.issuer},
      {"Subject", c.subject},
      {"Suite", c.suite_name},
      {"Serial", c.serial},
      {"Not before", c.validity.not_before},
      {"Not after", c.validity.not_after},
      {"Self-signed", yes_no(c.self_signed)},
      {"Fingerprint", c.certificate_fingerprint},
      {"Sig algorithm", c.signature_algorithm},
  });
  return 0;
}

CommandResult inspect_signature(const fs::path& path, bool json) {
  // The file is read as UTF-8 text and parsed as JSON; any parse error gives the same fixed
  // message.
  auto text = read_utf8_file(path);
  if (!text)
    return Err{read_failure(fmt::format("failed to read {}", display_path(path)), text.error())};
  auto sig = format::signature_file_from_json(*text);
  if (!sig) return Err{AppError("failed to parse signature file")};
  if (json) {
    QUVAR_CHECK(print_signature_json(*sig));
    return 0;
  }
  print_heading(fmt::format("Signature File: {}", display_path(path)));
  print_table({
      {"Suite", sig->suite_name},
      {"Algorithm", sig->algorithm},
      {"Signer FP", sig->signer_fingerprint},
      {"Created", sig->created_at},
  });
  return 0;
}

}  // namespace

// Reads the file, unwraps armor if it is present, parses the header with inspect_container, then
// prints JSON or the tables; the input file is only read.
CommandResult run_container_inspect(const ContainerInspectArgs& args, const RunContext& ctx) {
  auto read = read_file_bytes(args.ci_input);
  if (!read)
    return Err{read_failure(fmt::format("failed to read {}", display_path(args.ci_input)),
                            read.error())};
  Bytes data = std::move(read).value();

  // Armor of any label is inspected as the container it holds.
  if (as_text(data).starts_with("-----BEGIN")) {
    if (!utf8_valid(as_text(data))) return Err{AppError("file is not valid UTF-8")};
    auto decoded = format::armor_decode(as_text(data));
    if (!decoded) return Err{AppError::context("dearmor failed", decoded.error().message())};
    // The armor's label is ignored; only its decoded bytes are inspected.
    data = std::move(decoded->bytes);
  }

  auto report = format::inspect_container(data);
  if (!report) return Err{AppError::context("inspect failed", report.error().message())};
  const format::ContainerReport& r = *report;

  // The JSON already holds the MTE fields, so the extra MTE table and the header map below appear
  // only in human output.
  if (args.json || ctx.json) {
    QUVAR_CHECK(print_json(report_json(r)));
    return 0;
  }

  print_heading(fmt::format("QuvAr Container: {}", display_path(args.ci_input)));
  print_table(report_rows(r));
  // The MTE rows are added one by one, so an absent count or policy id leaves its row out.
  if (r.has_mte_envelope) {
    std::vector<TableRow> mte = {{"MTE envelope", "present"}};
    if (r.mte_section_count)
      mte.emplace_back("MTE sections", fmt::format("{}", *r.mte_section_count));
    if (r.mte_policy_id) mte.emplace_back("MTE policy", mte_policy_name(*r.mte_policy_id));
    print_table(mte);
  }
  // Either flag alone is enough to print the header map.
  if (args.header_map || args.show_offsets) {
    QUVAR_CHECK(print_line(""));
    print_heading("Header Field Map:");
    QUVAR_CHECK(write_stdout(header_map(r)));
  }
  return 0;
}

CommandResult run_container_command(const ContainerCommand& command, const RunContext& ctx) {
  return run_container_inspect(std::get<ContainerInspectArgs>(command), ctx);
}

// Picks a reader by the extension exactly as path_extension returns it; the four record types each
// have their own report.
CommandResult run_inspect_command(const InspectArgs& args, const RunContext& ctx) {
  const bool json = args.json || ctx.json;
  const auto ext = format::path_extension(args.path);
  // Without an extension, kind is empty and matches none of the record types.
  const std::string_view kind = ext ? std::string_view(*ext) : std::string_view();
  if (ext && kind == "qkey") return inspect_private_key(args.path, json);
  if (ext && kind == "qpub") return inspect_public_key(args.path, json);
  if (ext && kind == "qcert") return inspect_certificate(args.path, json);
  if (ext && kind == "qsig") return inspect_signature(args.path, json);

  // Everything else, armored files (.asc) included, is taken for a container.
  ContainerInspectArgs container;
  container.ci_input = args.path;
  // Only the command's own --json is copied; the global flag still reaches run_container_inspect
  // through ctx.
  container.json = args.json;
  container.header_map = args.header_map;
  container.hex = false;
  container.show_offsets = ext && (kind == "quvar" || kind == "asc") && args.header_map;
  return run_container_inspect(container, ctx);
}

}  // namespace quvar::cli
