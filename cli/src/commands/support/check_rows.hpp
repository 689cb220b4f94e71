#pragma once
// The one-line check results of doctor and self-test, and the AEAD test vector they share.
#include <string>
#include <string_view>

#include "quvar/crypto/kdf.hpp"

namespace quvar::cli {

// "{mark} {label:30} {value}": the label padded to 30 characters (longer ones written whole).
std::string check_row(std::string_view mark, std::string_view label, std::string_view value);
// A passing row (bold green "[OK]") on standard output, a failing one (bold red "[FAIL]") on
// standard error.
void print_check_row(bool passed, std::string_view label, std::string_view value);

// The fixed AES-256-GCM key and nonce of the doctor's AEAD check and the self-test's roundtrip.
crypto::AeadKey check_aead_key();
crypto::AeadNonce check_aead_nonce();

}  // namespace quvar::cli
