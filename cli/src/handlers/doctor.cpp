// The doctor command: one row per installation check, then a verdict on the critical ones.
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "handlers/diagnostics.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/cli/root.hpp"
#include "quvar/common/random.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/config/config.hpp"
#include "quvar/crypto/kdf.hpp"
#include "quvar/format/records.hpp"
#include "handlers/build_target.hpp"
#include "checks/check_rows.hpp"
#include "files/paths.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using crypto::SuiteId;

// Fixed message that the signature self-test signs and then verifies under suite PQ5.
constexpr std::string_view kSigMessage = "quvar doctor selftest";
constexpr std::string_view kAeadText = "aead selftest";

// Fails when the OS source reports an error or when all 32 bytes come back zero.
bool csprng_works() {
  std::array<std::uint8_t, 32> buf{};
  if (!os_random(buf)) return false;
  bool nonzero = false;
  for (std::uint8_t b : buf) nonzero = nonzero || b != 0;
  return nonzero;
}

// Each provider check selects a provider of its own and releases it when done.
bool kem_roundtrip(ProviderSelector select) {
  // A failed selection makes the check fail without running the round trip.
  auto p = select();
  return p && kem_roundtrip_passes(**p, SuiteId::PQ5);
}

bool sig_roundtrip(ProviderSelector select) {
  auto p = select();
  return p && sig_roundtrip_passes(**p, SuiteId::PQ5, kSigMessage);
}

}  // namespace

// Returns 0 when every critical row passes and 1 otherwise. Version, OS/Arch, config file, keys
// and trust rows are printed but never change the result.
int run_doctor_checks(ProviderSelector select) {
  print_heading("QuvAr Doctor \xE2\x80\x94 System Health Check");
  (void)print_line("");
  bool critical_ok = true;
  // Rows that fail a critical check clear the verdict; the others only show.
  auto row = [&](bool passed, bool critical, std::string_view label, std::string_view pass_value,
                 std::string_view fail_value) {
    // The row's mark shows the outcome. The value column shows pass_value or fail_value to match.
    print_check_row(passed, label, passed ? pass_value : fail_value);
    if (!passed && critical) critical_ok = false;
    return passed;
  };

  row(true, false, "Version", fmt::format("quvar {}", kVersion), "");
  row(true, false, "OS/Arch", fmt::format("{}/{}", kBuildOs, kBuildArch), "");
  // The selection here is only tested for success; the provider it returns is released at once.
  row(select().ok(), true, "PQC Provider", "available", "UNAVAILABLE");
  row(csprng_works(), true, "CSPRNG", "OK", "FAILED");
  row(kem_roundtrip(select), true, "KEM self-test", "passed", "FAILED");
  row(sig_roundtrip(select), true, "Sig self-test", "passed", "FAILED");
  row(aead_roundtrip_passes(kAeadText, {}), true, "AEAD self-test", "passed", "FAILED");

  const fs::path home = config::home_dir();
  const fs::path config_file = home / "config.toml";
  const std::string config_text = format::display_path(config_file);
  // The path text is the same on both sides, so only the row's mark tells present from missing. A
  // missing config file is not critical and only adds a hint on stderr.
  if (!row(path_exists(config_file), false, "Config file", config_text, config_text))
    eprint_line("  hint: run `quvar config init` to create a default configuration");
  const std::string home_text = format::display_path(home);
  // A missing home directory is critical and makes the command exit 1.
  if (!row(path_exists(home), true, "QuvAr home", home_text, home_text))
    eprint_line("  hint: run `quvar init` to create the home directory");
  const std::string keys_text = format::display_path(home / "keys");
  row(path_exists(home / "keys"), false, "Keys directory", keys_text, keys_text);
  const std::string trust_text = format::display_path(home / "trust");
  row(path_exists(home / "trust"), false, "Trust directory", trust_text, trust_text);

  (void)print_line("");
  if (critical_ok) {
    (void)print_line(green("All critical checks passed."));
    return 0;
  }
  // The failure verdict goes to stderr, and the passing one goes to stdout.
  eprint_line(red("Some checks failed. See above for details."));
  return 1;
}

CommandResult run_doctor_command(const NoArgs&, const RunContext&) {
  // The doctor command always checks with the default provider selector.
  return run_doctor_checks(&provider::select_provider);
}

}  // namespace quvar::cli
