// The version command.
#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/cli/root.hpp"
#include "handlers/build_target.hpp"

namespace quvar::cli {
namespace {

// Shown by both the JSON and the text form.
constexpr const char* kProtocol = "QuvAr v1";
constexpr const char* kPqcProvider = "liboqs";

}  // namespace

CommandResult run_version_command(const VersionArgs& args, const RunContext& ctx) {
  // The command's own JSON flag and the global one both select JSON; build_time and git_commit are
  // the fixed text "unknown", and features is an empty array.
  if (args.json || ctx.json) {
    Json report = {
        {"build_time", "unknown"}, {"built_by", kCreditLine},   {"features", Json::array()},
        {"git_commit", "unknown"}, {"name", "quvar"},           {"pqc_provider", kPqcProvider},
        {"protocol", kProtocol},   {"target_arch", kBuildArch}, {"target_os", kBuildOs},
        {"version", kVersion},
    };
    QUVAR_CHECK(print_json(report));
    return 0;
  }
  // The whole text is built first and written with one write_stdout call, so a write failure is
  // reported once and the command fails with it.
  std::string text;
  text += std::string("quvar ") + kVersion + "\n";
  text += "QuvAr quantum-safe encryption CLI\n";
  text += std::string(kCreditLine) + "\n";
  text += "\n";
  text += std::string("Protocol:  ") + kProtocol + "\n";
  text += std::string("Provider:  ") + kPqcProvider + "\n";
  text += std::string("Target:    ") + kBuildOs + "/" + kBuildArch + "\n";
  QUVAR_CHECK(write_stdout(text));
  return 0;
}

}  // namespace quvar::cli
