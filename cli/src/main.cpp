// Start-up: logging, the command line, the runtime, the command, the exit status.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "command_table.hpp"
#include "quvar/cli/dispatch.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/cli/root.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/log.hpp"
#include "quvar/common/terminal_text.hpp"

namespace quvar::cli {
namespace {

[[noreturn]] void exit_with_error(const std::string& message) {
  std::fflush(stdout);
  // Messages quote file contents (labels, subjects, paths): shown, never obeyed.
  std::fprintf(stderr, "error: %s\n", escape_control(message).c_str());
  std::exit(1);
}

}  // namespace

void cli_main(int argc, char** argv) {
  log::init_from_env();
  // A closed pipe becomes a write error the command reports, not a silent death. The signal
  // is caught rather than ignored: an ignored signal would stay ignored in a program we start.
  struct sigaction on_pipe {};
  on_pipe.sa_handler = [](int) {};
  on_pipe.sa_flags = SA_RESTART;
  ::sigemptyset(&on_pipe.sa_mask);
  ::sigaction(SIGPIPE, &on_pipe, nullptr);

  const Command root = build_cli_command();
  Matches matches = parse_or_exit(root, argc, argv);
  const std::string bin = program_name(argc > 0 ? argv[0] : "quvar");

  auto command = read_command(matches);
  if (!command.ok()) std::move(command).error().with_usage(root, bin).exit();
  auto globals = global_options_from_matches(matches);
  if (!globals.ok()) std::move(globals).error().with_usage(root, bin).exit();

  std::optional<boost::asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fatal: cannot create the runtime: %s\n", e.what());
    std::exit(1);
  }

  std::optional<CommandResult> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      *io,
      [&result, command = std::move(command).value(),
       cli = std::move(globals).value()]() mutable -> boost::asio::awaitable<void> {
        result.emplace(co_await dispatch_command(std::move(command), std::move(cli)));
      },
      [&failure](std::exception_ptr e) { failure = e; });
  try {
    io->run();
  } catch (const std::exception& e) {
    failure = std::current_exception();
  }
  io.reset();  // pending tasks are dropped unfinished

  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      exit_with_error("out of memory");
    } catch (const std::exception& e) {
      exit_with_error(e.what());
    } catch (...) {
      exit_with_error("unexpected failure");
    }
  }
  if (!result) exit_with_error("the command did not complete");
  if (!result->ok()) exit_with_error(result->error().message);

  // Output the command left buffered must reach its reader, or the run failed.
  if (std::fflush(stdout) != 0)
    exit_with_error("failed to write to standard output: " + IoError::last().message());
  if (std::ferror(stdout)) {
    const int err = first_stdout_error();
    exit_with_error(err != 0 ? "failed to write to standard output: " + IoError::from_errno(err).message()
                             : std::string("failed to write to standard output"));
  }
  std::exit(result->value());
}

}  // namespace quvar::cli

int main(int argc, char** argv) {
  // Memory can run out outside the command too (parsing the command line, the runtime).
  try {
    quvar::cli::cli_main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("error: out of memory\n", stderr);
    return 1;
  }
}
