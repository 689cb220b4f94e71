/*
 * Backs the check rows of doctor and self-test. Rows are formatted with escaped text and go to
 * standard output when they pass and to standard error when they fail. Each roundtrip returns
 * false at the first step that fails, so a failed key pair, encryption or signature never reaches
 * the final comparison.
 */
#include "checks/check_rows.hpp"

#include <fmt/format.h>

#include "quvar/cli/output.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/common/terminal_text.hpp"

namespace quvar::cli {

std::string check_row(std::string_view mark, std::string_view label, std::string_view value) {
  // The value may quote a path or an error from a file.
  return fmt::format("{} {:30} {}", mark, escape_control(label), escape_control(value));
}

void print_check_row(bool passed, std::string_view label, std::string_view value) {
  if (passed)
    (void)print_line(check_row(ok_mark(), label, value));
  else
    eprint_line(check_row(fail_mark(), label, value));
}

// Every key byte is 0x42 and every nonce byte 0x24, so each run uses the same pair.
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

bool kem_roundtrip_passes(const provider::CryptoProvider& p, crypto::SuiteId suite) {
  auto keys = p.kem_keypair(suite);
  if (!keys) return false;
  auto enc = p.kem_encapsulate(suite, keys->public_key);
  if (!enc) return false;
  auto shared = p.kem_decapsulate(suite, keys->secret_key, enc->ciphertext);
  // A failed decapsulation and differing secrets both give false.
  return shared && ct_equal(shared->view(), enc->shared_secret.view());
}

bool sig_roundtrip_passes(const provider::CryptoProvider& p, crypto::SuiteId suite,
                          std::string_view message) {
  auto keys = p.sig_keypair(suite);
  if (!keys) return false;
  auto sig = p.sig_sign(suite, keys->secret_key, as_bytes(message));
  if (!sig) return false;
  auto valid = p.sig_verify(suite, keys->public_key, as_bytes(message), *sig);
  // sig_verify yields a result holding a verdict: an error and a rejected signature both fail.
  return valid && *valid;
}

bool aead_roundtrip_passes(std::string_view plaintext, std::string_view aad) {
  const auto key = check_aead_key();
  const auto nonce = check_aead_nonce();
  auto sealed = crypto::aead_encrypt(key, nonce, as_bytes(plaintext), as_bytes(aad));
  if (!sealed) return false;
  auto opened = crypto::aead_decrypt(key, nonce, *sealed, as_bytes(aad));
  return opened && as_text(*opened) == plaintext;
}

}  // namespace quvar::cli
