// config and its five subcommands; keys and values are checked by the command, not here.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

// Registers init, get, set, path and show in that order. init and path take no arguments and no
// group, and config_command_from_matches relies on this order to map index 0 to init through 4 to
// show.
Command detail::config_command() {
  Command config("config");
  config.group("Config");
  config.subcommand(std::move(Command("init").about("Create default config file")));
  config.subcommand(std::move(
      Command("get")
          .group("Get")
          .arg(Arg::positional("key").required().help("Dot-notation key (e.g. defaults.suite)"))
          .about("Get a config value")));
  config.subcommand(std::move(
      Command("set")
          .group("Set")
          .arg(Arg::positional("key").required().help("Dot-notation key"))
          .arg(Arg::positional("value").required().help("Value to set"))
          .about("Set a config value")));
  config.subcommand(std::move(Command("path").about("Show config file path")));
  config.subcommand(std::move(Command("show")
                                  .group("Show")
                                  .arg(Arg::flag("json").help("Output JSON"))
                                  .about("Show current configuration")));
  return config;
}

Result<ConfigCommand, ParseError> config_command_from_matches(Matches& m) {
  QUVAR_TRY(auto sub, detail::take_subcommand(m, kConfigSubcommandNames));
  Matches& s = sub.matches;
  // Each case builds its ConfigCommand alternative directly rather than through a separate args
  // reader. The default branch takes index 4, and any higher index, as show.
  switch (sub.index) {
    case 0:
      return ConfigCommand{ConfigInit{}};
    case 1: {
      QUVAR_TRY(auto key, s.require_text("key"));
      return ConfigCommand{ConfigGet{std::move(key)}};
    }
    // With key registered before value, config set defaults.suite pq5 yields key defaults.suite
    // and value pq5. Both are moved into ConfigSet unchanged.
    case 2: {
      QUVAR_TRY(auto key, s.require_text("key"));
      QUVAR_TRY(auto value, s.require_text("value"));
      return ConfigCommand{ConfigSet{std::move(key), std::move(value)}};
    }
    case 3:
      return ConfigCommand{ConfigPath{}};
    default: {
      QUVAR_TRY(auto json, s.require_flag("json"));
      return ConfigCommand{ConfigShow{json}};
    }
  }
}

}  // namespace quvar::cli
