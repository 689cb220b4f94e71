/*
 * Formats the doctor and self-test check rows and sends each to standard output or standard error
 * depending on the result. It also builds their AEAD key and nonce, each filled with one constant
 * byte, so every run uses the same vector.
 */
#include "check_rows.hpp"

#include <fmt/format.h>

#include "quvar/cli/output.hpp"

namespace quvar::cli {

std::string check_row(std::string_view mark, std::string_view label, std::string_view value) {
  return fmt::format("{} {:30} {}", mark, label, value);
}

void print_check_row(bool passed, std::string_view label, std::string_view value) {
  if (passed)
    (void)print_line(check_row(ok_mark(), label, value));
  else
    eprint_line(check_row(fail_mark(), label, value));
}

crypto::AeadKey check_aead_key() {
  crypto::AeadKey key;
  key.fill(0x42);
  return key;
}

crypto::AeadNonce check_aead_nonce() {
  crypto::AeadNonce nonce;
  nonce.fill(0x24);
  return nonce;
}

}  // namespace quvar::cli
