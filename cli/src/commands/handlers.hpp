#pragma once
// The command handlers the dispatcher calls, one per command family.
#include "quvar/cli/args.hpp"
#include "quvar/cli/cli.hpp"
#include "quvar/cli/dispatch.hpp"

namespace quvar::cli {

// version: the seven-line text, or JSON with the command's or the global --json.
CommandResult run_version_command(const VersionArgs& args, bool global_json);
// config init/get/set/path/show on config.toml in the home directory.
CommandResult run_config_command(const ConfigCommand& command);

}  // namespace quvar::cli
