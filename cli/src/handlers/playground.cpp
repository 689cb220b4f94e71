// The playground: a local web server that runs until it is stopped.
#include "handlers.hpp"
#include "quvar/playground/playground.hpp"

namespace quvar::cli {

boost::asio::awaitable<CommandResult> run_playground_command(const PlaygroundArgs& args,
                                                             const RunContext&) {
  co_return co_await playground::run_playground(args);
}

}  // namespace quvar::cli
