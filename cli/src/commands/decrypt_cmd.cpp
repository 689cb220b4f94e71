// Decryption of texts, files and streams.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult decrypt_text(const DecryptTextArgs&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("decrypt");
}

CommandResult run_decrypt_file(const DecryptFileArgs&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("decrypt");
}

CommandResult run_decrypt_stream(const DecryptStreamArgs&, const Cli& cli) {
  QUVAR_TRY(const RunContext ctx, build_run_context(cli));
  (void)ctx;
  return not_available_yet("decrypt");
}

}  // namespace quvar::cli
