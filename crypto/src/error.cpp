/*
 * Builds and formats the crypto layer's errors. CryptoError is a tagged record: a factory per kind
 * sets kind_ and fills only the payload that kind uses (text_, source_, suite_, path_, or size_
 * and max_), and message() and variant_name() switch on kind_ to read that payload back. message()
 * gives a human-readable sentence and variant_name() a debug form with quoted text. JsonError
 * carries its own position and is wrapped as the source of the Json kind.
 */
#include "quvar/crypto/error.hpp"

#include <fmt/format.h>

#include "quvar/common/utf8.hpp"

namespace quvar::crypto {

std::string JsonError::message() const {
  if (line == 0) return text;
  return fmt::format("{} at line {} column {}", text, line, column);
}

std::string JsonError::debug() const {
  return fmt::format("Error({}, line: {}, column: {})", debug_quote(text), line, column);
}

// Stamps out one factory per kind whose only payload is a free-text detail; the by-value text is
// moved into text_.
#define QUVAR_TEXT_CTOR(fn, K)                  \
  CryptoError CryptoError::fn(std::string text) { \
    CryptoError e(Kind::K);                      \
    e.text_ = std::move(text);                   \
    return e;                                    \
  }
QUVAR_TEXT_CTOR(crypto, Crypto)
QUVAR_TEXT_CTOR(cert_invalid, CertInvalid)
QUVAR_TEXT_CTOR(malformed_container, MalformedContainer)
QUVAR_TEXT_CTOR(malformed_key, MalformedKey)
QUVAR_TEXT_CTOR(provider_unavailable, ProviderUnavailable)
QUVAR_TEXT_CTOR(config_error, ConfigError)
QUVAR_TEXT_CTOR(invalid_argument, InvalidArgument)
#undef QUVAR_TEXT_CTOR

CryptoError CryptoError::io(IoError e) {
  // io() and json() are the only places here that set source_, which message() and variant_name()
  // dereference for these two kinds.
  CryptoError r(Kind::Io);
  r.source_ = std::move(e);
  return r;
}
CryptoError CryptoError::json(JsonError e) {
  CryptoError r(Kind::Json);
  r.source_ = std::move(e);
  return r;
}
CryptoError CryptoError::authentication_failed() { return CryptoError(Kind::AuthenticationFailed); }
CryptoError CryptoError::signature_invalid() { return CryptoError(Kind::SignatureInvalid); }
CryptoError CryptoError::bad_passphrase() { return CryptoError(Kind::BadPassphrase); }
CryptoError CryptoError::mte_reconstruction_failed() {
  return CryptoError(Kind::MteReconstructionFailed);
}
CryptoError CryptoError::unsupported_suite(std::uint16_t suite) {
  CryptoError e(Kind::UnsupportedSuite);
  e.suite_ = suite;
  return e;
}
CryptoError CryptoError::file_exists(std::filesystem::path path) {
  CryptoError e(Kind::FileExists);
  e.path_ = std::move(path);
  return e;
}
CryptoError CryptoError::file_too_large(std::uint64_t size, std::uint64_t max) {
  CryptoError e(Kind::FileTooLarge);
  e.size_ = size;
  e.max_ = max;
  return e;
}

// Text kinds prefix text_ with a fixed phrase. UnsupportedSuite prints the id as four hex digits
// (18 becomes "0x0012"), and FileExists passes the native path through utf8_lossy to get a string.
std::string CryptoError::message() const {
  switch (kind_) {
    case Kind::Io: return "I/O error: " + std::get<IoError>(*source_).message();
    case Kind::Json: return "JSON error: " + std::get<JsonError>(*source_).message();
    case Kind::Crypto: return "cryptographic operation failed: " + text_;
    case Kind::AuthenticationFailed: return "authentication failed";
    case Kind::SignatureInvalid: return "signature verification failed";
    case Kind::CertInvalid: return "certificate invalid: " + text_;
    case Kind::BadPassphrase: return "bad passphrase";
    case Kind::UnsupportedSuite: return fmt::format("unsupported suite id: 0x{:04x}", suite_);
    case Kind::MalformedContainer: return "malformed container: " + text_;
    case Kind::MalformedKey: return "malformed key: " + text_;
    case Kind::ProviderUnavailable: return "provider unavailable: " + text_;
    case Kind::FileExists: return "file already exists: " + utf8_lossy(path_.native());
    case Kind::FileTooLarge:
      return fmt::format("file too large: {} bytes (max {} bytes)", size_, max_);
    case Kind::ConfigError: return "configuration error: " + text_;
    case Kind::InvalidArgument: return "invalid argument: " + text_;
    case Kind::MteReconstructionFailed: return "mte reconstruction failed";
  }
  // Reached only if kind_ holds a value outside the enumerators handled above; it yields an empty
  // string.
  return {};
}

// Same payloads as message(), in a debug shape. Text goes through debug_quote and the suite id is
// printed in decimal (18 gives "UnsupportedSuite(18)"). FileTooLarge uses doubled braces so fmt
// emits literal ones, e.g. "FileTooLarge { size: 10, max: 5 }".
std::string CryptoError::variant_name() const {
  switch (kind_) {
    case Kind::Io: return "Io(" + std::get<IoError>(*source_).debug() + ")";
    case Kind::Json: return "Json(" + std::get<JsonError>(*source_).debug() + ")";
    case Kind::Crypto: return "Crypto(" + debug_quote(text_) + ")";
    case Kind::AuthenticationFailed: return "AuthenticationFailed";
    case Kind::SignatureInvalid: return "SignatureInvalid";
    case Kind::CertInvalid: return "CertInvalid(" + debug_quote(text_) + ")";
    case Kind::BadPassphrase: return "BadPassphrase";
    case Kind::UnsupportedSuite: return fmt::format("UnsupportedSuite({})", suite_);
    case Kind::MalformedContainer: return "MalformedContainer(" + debug_quote(text_) + ")";
    case Kind::MalformedKey: return "MalformedKey(" + debug_quote(text_) + ")";
    case Kind::ProviderUnavailable: return "ProviderUnavailable(" + debug_quote(text_) + ")";
    case Kind::FileExists: return "FileExists(" + debug_quote_os(path_.native()) + ")";
    case Kind::FileTooLarge: return fmt::format("FileTooLarge {{ size: {}, max: {} }}", size_, max_);
    case Kind::ConfigError: return "ConfigError(" + debug_quote(text_) + ")";
    case Kind::InvalidArgument: return "InvalidArgument(" + debug_quote(text_) + ")";
    case Kind::MteReconstructionFailed: return "MteReconstructionFailed";
  }
  return {};
}

// Returns a copy of the wrapped IoError or JsonError; empty for every kind built without one.
std::optional<ErrorSource> CryptoError::source() const { return source_; }

}  // namespace quvar::crypto
