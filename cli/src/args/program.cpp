// The program's own commands: version, init, doctor, self-test, bench, completions, man,
// playground and mte.
#include "families.hpp"

namespace quvar::cli::args {

ArgsDecl<VersionArgs> version_args() {
  return {"VersionArgs", {{&VersionArgs::json, Arg::flag("json").help("Output as JSON")}}};
}

// Its own --force has no short form, so the global -f is not accepted after "init".
ArgsDecl<InitArgs> init_args() {
  return {"InitArgs",
          {{&InitArgs::force, Arg::flag("force").help("Overwrite existing configuration")}}};
}

// doctor, self-test and mte: only the global options.
ArgsDecl<NoArgs> no_args() {
  return {};
}

// Its own --suite defaults to pq5 and thereby also fixes the global suite.
ArgsDecl<BenchArgs> bench_args() {
  using A = BenchArgs;
  return {"BenchArgs",
          {{&A::suite, suite_option("suite").default_value("pq5").help("Suite to benchmark")},
           {&A::json, Arg::flag("json").help("Output JSON")},
           {&A::iterations, Arg::option("iterations")
                                .u32()
                                .default_value("10")
                                .help("Number of iterations per operation")}}};
}

// Any shell name passes the parser; the command recognises the four.
ArgsDecl<CompletionsArgs> completions_args() {
  return {"CompletionsArgs",
          {{&CompletionsArgs::shell,
            Arg::positional("shell").required().help("Shell name: bash, zsh, fish, powershell")}}};
}

// --out has no one-letter form.
ArgsDecl<ManArgs> man_args() {
  return {"ManArgs",
          {{&ManArgs::out, Arg::option("out").path().help("Output directory for man pages")}}};
}

// Every setting has its default here; the configuration file does not feed them.
ArgsDecl<PlaygroundArgs> playground_args() {
  using A = PlaygroundArgs;
  return {
      "PlaygroundArgs",
      {{&A::host, Arg::option("host").default_value("127.0.0.1").help("Bind host")},
       {&A::port, Arg::option("port").u16().default_value("8888").help("Bind port")},
       {&A::open, Arg::flag("open").help("Open browser after launch")},
       {&A::no_open, Arg::flag("no_open").help("Do not open browser")},
       {&A::theme, Arg::option("theme").default_value("gruvbox").help("UI theme")},
       {&A::allow_mock, Arg::flag("allow_mock").help("Allow mock provider in playground")},
       {&A::max_upload_mb,
        Arg::option("max_upload_mb").u64().default_value("128").help("Maximum upload size in MB")},
       {&A::readonly, Arg::flag("readonly").help("Read-only mode (disable encryption UI)")},
       {&A::no_temp_files, Arg::flag("no_temp_files").help("Skip writing temp files")},
       {&A::json, Arg::flag("json").help("Output JSON on startup")}}};
}

}  // namespace quvar::cli::args
