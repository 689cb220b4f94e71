// Key generation and public key export.
#include "handlers.hpp"

namespace quvar::cli {

CommandResult generate_key_bundle(const KeyGenArgs&, const RunContext&) {
  return not_available_yet("keygen");
}

CommandResult export_public_key(const KeyPublicArgs&, const RunContext&) {
  return not_available_yet("pub");
}

}  // namespace quvar::cli
