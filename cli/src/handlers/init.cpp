// The init command: the home directory with "keys" and "trust" and the default config.toml.
// --home and --config do not apply here: the home directory comes from the environment.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/config/config.hpp"
#include "quvar/format/atomic_file.hpp"
#include "quvar/format/paths.hpp"
#include "quvar/format/records.hpp"
#include "files/read_file.hpp"
#include "files/paths.hpp"
#include "app_result.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using format::display_path;

// Turns a raw errno value into an AppError that carries the IoError's message.
AppError os_error(int err) {
  return AppError(IoError::from_errno(err).message());
}

Result<void, AppError> make_directories(const fs::path& dir) {
  std::error_code ec;
  // Missing parents, the home directory among them, are created too. Directories that already
  // exist set no error.
  fs::create_directories(dir, ec);
  if (ec) return Err{os_error(ec.value())};
  return {};
}

Result<void, AppError> set_mode(const fs::path& p, mode_t mode) {
  // Uses errno from the failed chmod call, so nothing may run between the call and this read.
  if (::chmod(p.c_str(), mode) != 0) return Err{os_error(errno)};
  return {};
}

// The bytes and permission bits of `from` into `to`, replaced as a whole.
Result<void, AppError> copy_with_mode(const fs::path& from, const fs::path& to) {
  // The source's mode is read before its bytes.
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return Err{os_error(errno)};
  auto bytes = read_record_bytes(from);
  if (!bytes) return Err{AppError(bytes.error().message())};
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits. For example, 0100600 becomes 0600.
  auto written = format::write_atomically(to, *bytes, {.mode = st.st_mode & 07777});
  if (!written) return Err{AppError(written.error().io_error().message())};
  return {};
}

}  // namespace

CommandResult run_init_command(const InitArgs& args, const RunContext& ctx) {
  const bool force = args.force || ctx.force;
  const fs::path home = config::home_dir();
  const fs::path config_file = home / "config.toml";

  // Without --force an existing config is left alone, and the command still exits 0, not as an
  // error.
  if (path_exists(config_file) && !force) {
    eprint_line(yellow(fmt::format("Config already exists at {}. Use --force to reinitialize.",
                                   display_path(config_file))));
    return 0;
  }

  const fs::path keys = home / "keys";
  const fs::path trust = home / "trust";
  // The directories are created before the chmod calls that need them. The modes are reapplied on
  // every run, even to directories that already existed.
  QUVAR_CHECK(make_directories(keys));
  QUVAR_CHECK(make_directories(trust));
  // Home and keys are owner-only (0700). Trust is 0755, so others can read and enter it.
  QUVAR_CHECK(set_mode(home, 0700));
  QUVAR_CHECK(set_mode(keys, 0700));
  QUVAR_CHECK(set_mode(trust, 0755));

  bool written = false;
  if (force && path_exists(config_file)) {
    const fs::path backup = format::path_with_extension(config_file, "toml.bak");
    // The backup is made first. If the copy fails, the early return leaves the old config
    // untouched.
    QUVAR_CHECK(copy_with_mode(config_file, backup));
    QUVAR_CHECK(
        print_line(cyan(fmt::format("Backed up existing config to {}", display_path(backup)))));
    QUVAR_CHECK(as_app_error(config::save_default_config(config::default_config())));
    written = true;
  } else {
    // Reports whether it wrote a file; false means nothing was written.
    auto created = config::init_config();
    if (!created) return Err{AppError(created.error().message())};
    written = *created;
  }

  // "Already exists" is shown only when no config was written and --force was not given.
  if (!written && !force) {
    QUVAR_CHECK(
        print_line(cyan(fmt::format("QuvAr home already exists at {}", display_path(home)))));
  } else {
    QUVAR_CHECK(print_line(green(fmt::format("QuvAr initialized at {}", display_path(home)))));
  }
  // These summary lines print on every path that gets past the early return.
  QUVAR_CHECK(print_line(cyan(fmt::format("  Config:     {}", display_path(config_file)))));
  QUVAR_CHECK(print_line(cyan(fmt::format("  Keys dir:   {}", display_path(keys)))));
  QUVAR_CHECK(print_line(cyan(fmt::format("  Trust dir:  {}", display_path(trust)))));
  return 0;
}

}  // namespace quvar::cli
