#pragma once
// CryptoError: the error value of the core and of the formats.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "quvar/common/io_error.hpp"

namespace quvar::crypto {

// A JSON reader or writer error; line 0 means no position.
struct JsonError {
  std::string text;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // "{text} at line {line} column {column}" when a position is known.
  std::string message() const;
  std::string debug() const;
};

// The inner error of Io and Json, returned by source()/cause().
using ErrorSource = std::variant<IoError, JsonError>;

class CryptoError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    Json,
    Crypto,
    AuthenticationFailed,
    SignatureInvalid,
    CertInvalid,
    BadPassphrase,
    UnsupportedSuite,
    MalformedContainer,
    MalformedKey,
    ProviderUnavailable,
    FileExists,
    FileTooLarge,
    ConfigError,
    InvalidArgument,
    MteReconstructionFailed,
  };

  static CryptoError io(IoError e);
  static CryptoError json(JsonError e);
  static CryptoError crypto(std::string text);
  static CryptoError authentication_failed();
  static CryptoError signature_invalid();
  static CryptoError cert_invalid(std::string text);
  static CryptoError bad_passphrase();
  static CryptoError unsupported_suite(std::uint16_t suite);
  static CryptoError malformed_container(std::string text);
  static CryptoError malformed_key(std::string text);
  static CryptoError provider_unavailable(std::string text);
  static CryptoError file_exists(std::filesystem::path path);
  static CryptoError file_too_large(std::uint64_t size, std::uint64_t max);
  static CryptoError config_error(std::string text);
  static CryptoError invalid_argument(std::string text);
  static CryptoError mte_reconstruction_failed();

  Kind kind() const { return kind_; }
  // The message text, e.g. "unsupported suite id: 0x00ff".
  std::string message() const;
  // Debugging form, e.g. Crypto("OQS Error!") or FileTooLarge { size: 10, max: 5 }.
  std::string variant_name() const;
  std::optional<ErrorSource> source() const;
  std::optional<ErrorSource> cause() const { return source(); }

  // What the variant carries (empty when it carries no text).
  const std::string& text() const { return text_; }
  std::uint16_t suite() const { return suite_; }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t max() const { return max_; }

 private:
  explicit CryptoError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string text_;
  std::uint16_t suite_ = 0;
  std::filesystem::path path_;
  std::uint64_t size_ = 0, max_ = 0;
  std::optional<ErrorSource> source_;
};

}  // namespace quvar::crypto
