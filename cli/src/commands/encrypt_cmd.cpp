// Encryption of texts, files and streams.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult encrypt_text(const EncryptTextArgs&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("encrypt");
}

CommandResult run_encrypt_file(const EncryptFileArgs&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("encrypt");
}

CommandResult run_encrypt_stream(const EncryptStreamArgs&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("encrypt");
}

}  // namespace quvar::cli
