#pragma once
// Detached signatures (.qsig): a signature over a file's bytes, kept apart as a JSON record.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quvar/common/bytes.hpp"
#include "quvar/common/fingerprint.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/format/json.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::format {

using crypto::CryptoError;
using crypto::JsonError;

struct SignatureFile {
  std::string type = "qsig";
  std::string version = "1.0";
  std::uint16_t suite_id = 0;
  std::string suite_name;
  std::string algorithm;
  std::string signer_fingerprint;  // 64 lower-case hex digits
  std::string created_at;
  std::optional<std::string> context;  // recorded, not signed
  std::string signature;               // Base64

  bool operator==(const SignatureFile&) const = default;
};

// Signs the message bytes exactly as given; the provider's error passes unchanged.
Result<SignatureFile, CryptoError> sign_detached(ByteView message, ByteView secret_key,
                                                 const Fingerprint& signer_fingerprint,
                                                 crypto::SuiteId suite,
                                                 std::optional<std::string> context,
                                                 const provider::CryptoProvider& provider);
// true/false from the provider; MalformedKey "bad base64 in signature: {}" or UnsupportedSuite
// first. Only suite_id and signature are looked at.
Result<bool, CryptoError> verify_detached(const SignatureFile& sig, ByteView message,
                                          ByteView public_key,
                                          const provider::CryptoProvider& provider);

// The record sign_detached makes around signature bytes made elsewhere, e.g. over a file
// streamed through the provider's sig_sign_stream.
SignatureFile signature_file_for(ByteView signature, const Fingerprint& signer_fingerprint,
                                 crypto::SuiteId suite, std::optional<std::string> context);
// verify_detached for a message that arrives in pieces: the same refusals, in the same order,
// come from here; the verdict from the verifier's finish.
Result<std::unique_ptr<provider::MessageVerifier>, CryptoError> verify_detached_stream(
    const SignatureFile& sig, ByteView public_key, const provider::CryptoProvider& provider);

std::string signature_file_to_json(const SignatureFile& sig);
// "type" must be present but is not compared.
Result<SignatureFile, JsonError> signature_file_from_json(std::string_view text);

}  // namespace quvar::format
