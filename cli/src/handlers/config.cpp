// The config command: init, get, set, path and show on config.toml in the home directory.
// --home and --config do not apply here: the home directory comes from the environment.
#include <variant>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/terminal_text.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/config/config.hpp"
#include "quvar/cli/run_context.hpp"
#include "app_result.hpp"

namespace quvar::cli {
namespace {

// The home comes from the environment: its path may hold anything a file name can.
std::string shown(const std::filesystem::path& p) { return escape_control(utf8_lossy(p.string())); }

// Wraps any load failure, keeping the cause for config_load_failure.
Result<config::Config, AppError> load() {
  auto cfg = config::load_default_config();
  if (!cfg.ok()) return Err{config_load_failure("failed to load config", cfg.error())};
  return std::move(cfg).value();
}

// init_config reports true when it wrote a new file and false when one was already there; either
// way the path is printed and the exit code is 0.
CommandResult config_init() {
  auto created = config::init_config();
  if (!created.ok()) return Err{AppError("failed to initialize config")};
  const std::string path = shown(config::config_path());
  if (*created)
    QUVAR_CHECK(print_line(green("Config created at " + path)));
  else
    QUVAR_CHECK(print_line("Config already exists at " + path));
  return 0;
}

CommandResult config_get(const ConfigGet& get) {
  QUVAR_TRY(const config::Config cfg, load());
  auto value = config::config_get(cfg, get.key);
  // config_get itself decides which keys exist; a name it does not know ends the command with an
  // error.
  if (!value) return Err{AppError("unknown config key: " + get.key)};
  QUVAR_CHECK(print_line(escape_control(*value)));
  return 0;
}

CommandResult config_set(const ConfigSet& set) {
  QUVAR_TRY(config::Config cfg, load());
  // A value that config_set rejects stops the command here, before anything is saved, so the file
  // on disk is left as it was.
  QUVAR_CHECK(as_app_error(config::config_set(cfg, set.key, set.value),
                           "failed to set '" + set.key + "'"));
  // The whole in-memory config is passed to the save, not just the changed key.
  if (!config::save_default_config(cfg).ok()) return Err{AppError("failed to save config")};
  QUVAR_CHECK(print_line(green("Set " + set.key + " = " + set.value)));
  return 0;
}

CommandResult config_show(const ConfigShow& show) {
  QUVAR_TRY(const config::Config cfg, load());
  // The JSON groups keys by section in alphabetical order, while the table walks kConfigKeys and
  // expects config_get to answer for every key listed there.
  if (show.json) {
    const Json report = {
        {"defaults",
         {{"armor", cfg.defaults.armor},
          {"color", cfg.defaults.color},
          {"provider", cfg.defaults.provider},
          {"suite", cfg.defaults.suite}}},
        {"playground",
         {{"host", cfg.playground.host},
          {"open_browser", cfg.playground.open_browser},
          {"port", cfg.playground.port},
          {"theme", cfg.playground.theme}}},
        {"security",
         {{"allow_mock", cfg.security.allow_mock},
          {"kdf_memory", cfg.security.kdf_memory},
          {"kdf_threads", cfg.security.kdf_threads},
          {"kdf_time", cfg.security.kdf_time},
          {"max_upload_mb", cfg.security.max_upload_mb},
          {"require_signature", cfg.security.require_signature}}},
    };
    QUVAR_CHECK(print_json(report));
    return 0;
  }
  std::vector<TableRow> rows;
  for (std::string_view key : config::kConfigKeys)
    rows.emplace_back(std::string(key), *config::config_get(cfg, key));
  print_table(rows);
  return 0;
}

}  // namespace

CommandResult run_config_command(const ConfigCommand& command, const RunContext&) {
  // Dispatch is by alternative index: 0 is init, 1 get, 2 set, 3 path, and anything later is show,
  // so reordering the variant's types would misroute commands.
  switch (command.index()) {
    case 0: return config_init();
    case 1: return config_get(std::get<ConfigGet>(command));
    case 2: return config_set(std::get<ConfigSet>(command));
    case 3:
      // The path is printed without loading the config, so this works before init has ever run.
      QUVAR_CHECK(print_line(shown(config::config_path())));
      return 0;
    default: return config_show(std::get<ConfigShow>(command));
  }
}

}  // namespace quvar::cli
