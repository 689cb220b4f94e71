// playground: every setting has its default here; the configuration file does not feed them.
#include <utility>

#include "families.hpp"

namespace quvar::cli {

Command detail::playground_command() {
  // Every option here has a default or is a flag, so the reader below uses require_ calls
  // throughout. port is a u16 option and max_upload_mb a u64 one, each read with the matching
  // require_ call.
  return std::move(
      Command("playground")
          .group("PlaygroundArgs")
          .arg(Arg::option("host").default_value("127.0.0.1").help("Bind host"))
          .arg(Arg::option("port").u16().default_value("8888").help("Bind port"))
          .arg(Arg::flag("open").help("Open browser after launch"))
          .arg(Arg::flag("no_open").help("Do not open browser"))
          .arg(Arg::option("theme").default_value("gruvbox").help("UI theme"))
          .arg(Arg::flag("allow_mock").help("Allow mock provider in playground"))
          .arg(Arg::option("max_upload_mb").u64().default_value("128").help(
              "Maximum upload size in MB"))
          .arg(Arg::flag("readonly").help("Read-only mode (disable encryption UI)"))
          .arg(Arg::flag("no_temp_files").help("Skip writing temp files"))
          .arg(Arg::flag("json").help("Output JSON on startup")));
}

Result<PlaygroundArgs, ParseError> playground_args_from_matches(Matches& m) {
  PlaygroundArgs a;
  QUVAR_TRY(a.host, m.require_text("host"));
  QUVAR_TRY(a.port, m.require_u16("port"));
  QUVAR_TRY(a.open, m.require_flag("open"));
  // open and no_open are read as two separate flags; nothing here decides which wins when both are
  // given.
  QUVAR_TRY(a.no_open, m.require_flag("no_open"));
  QUVAR_TRY(a.theme, m.require_text("theme"));
  QUVAR_TRY(a.allow_mock, m.require_flag("allow_mock"));
  // Read as a count of megabytes, 128 unless given.
  QUVAR_TRY(a.max_upload_mb, m.require_u64("max_upload_mb"));
  QUVAR_TRY(a.readonly, m.require_flag("readonly"));
  QUVAR_TRY(a.no_temp_files, m.require_flag("no_temp_files"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  return a;
}

}  // namespace quvar::cli
