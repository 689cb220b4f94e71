// The playground: a local web server that runs until it is stopped.
#include "handlers.hpp"
#include "quvar/playground/playground.hpp"

namespace quvar::cli {

playground::PlaygroundSettings playground_settings(const PlaygroundArgs& args) {
  playground::PlaygroundSettings s;
  s.host = args.host;
  s.port = args.port;
  s.open_browser = !args.no_open;
  s.theme = args.theme;
  s.allow_mock = args.allow_mock;
  s.max_upload_mb = args.max_upload_mb;
  s.readonly = args.readonly;
  return s;
}

boost::asio::awaitable<CommandResult> run_playground_command(const PlaygroundArgs& args,
                                                             const RunContext&) {
  co_return co_await playground::run_playground(playground_settings(args), args.json);
}

}  // namespace quvar::cli
