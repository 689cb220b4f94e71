#pragma once
// The one-line check results of doctor and self-test, and the AEAD test vector they share.
#include <string>
#include <string_view>

#include "quvar/common/bytes.hpp"
#include "quvar/crypto/kdf.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::cli {

// "{mark} {label:30} {value}": the label padded to 30 characters (longer ones written whole);
// label and value are shown with their control characters escaped.
std::string check_row(std::string_view mark, std::string_view label, std::string_view value);
// A passing row (bold green "[OK]") on standard output, a failing one (bold red "[FAIL]") on
// standard error.
void print_check_row(bool passed, std::string_view label, std::string_view value);

// The fixed AES-256-GCM key and nonce of the doctor's AEAD check and the self-test's roundtrip.
crypto::AeadKey check_aead_key();
crypto::AeadNonce check_aead_nonce();

// The roundtrips both commands run; any failing step fails the check.
// Key pair, encapsulation, decapsulation: the two shared secrets agree.
bool kem_roundtrip_passes(const provider::CryptoProvider& p, crypto::SuiteId suite);
// Key pair, signature of `message`, verification: the verifier accepts it.
bool sig_roundtrip_passes(const provider::CryptoProvider& p, crypto::SuiteId suite,
                          std::string_view message);
// AES-256-GCM under the fixed key and nonce: `plaintext` comes back exactly.
bool aead_roundtrip_passes(std::string_view plaintext, std::string_view aad);

}  // namespace quvar::cli
