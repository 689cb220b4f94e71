// config and its five subcommands; keys and values are checked by the command, not here.
#include "families.hpp"

namespace quvar::cli::args {

namespace {

// Empty braces leave the group and after-help blank and the list empty, so add_args adds nothing
// and read_args returns a default-constructed ConfigInit.
ArgsDecl<ConfigInit> config_init_args() {
  return {};
}

ArgsDecl<ConfigGet> config_get_args() {
  return {"Get",
          {{&ConfigGet::key,
            Arg::positional("key").required().help("Dot-notation key (e.g. defaults.suite)")}}};
}

// add_args adds key before value, so the two required positionals keep this order on the command.
ArgsDecl<ConfigSet> config_set_args() {
  return {"Set",
          {{&ConfigSet::key, Arg::positional("key").required().help("Dot-notation key")},
           {&ConfigSet::value, Arg::positional("value").required().help("Value to set")}}};
}

ArgsDecl<ConfigPath> config_path_args() {
  return {};
}

ArgsDecl<ConfigShow> config_show_args() {
  return {"Show", {{&ConfigShow::json, Arg::flag("json").help("Output JSON")}}};
}

}  // namespace

// Entry order must follow ConfigCommand's alternatives, because the constructor takes one
// SubcommandDecl per alternative in turn and the chosen name's position becomes the variant index.
Subcommands<ConfigCommand> config_subcommands() {
  return {{"init", "Create default config file", config_init_args},
          {"get", "Get a config value", config_get_args},
          {"set", "Set a config value", config_set_args},
          {"path", "Show config file path", config_path_args},
          {"show", "Show current configuration", config_show_args}};
}

}  // namespace quvar::cli::args
