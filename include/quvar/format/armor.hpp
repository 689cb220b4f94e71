#pragma once
// ASCII armor: the text form of any quvar file (Base64 between BEGIN and END lines).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quvar/common/bytes.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"

namespace quvar::format {

enum class ArmorKind : std::uint8_t {
  PrivateKey = 0,
  PublicKey = 1,
  Certificate = 2,
  Message = 3,
  Signature = 4,
};

// "QUVAR PRIVATE KEY", "QUVAR PUBLIC KEY", "QUVAR CERTIFICATE", "QUVAR MESSAGE",
// "QUVAR SIGNATURE".
std::string_view armor_label(ArmorKind kind);
// Exact, case-sensitive match of one of the five labels.
std::optional<ArmorKind> armor_kind_from_label(std::string_view label);

// BEGIN line, Base64 in lines of 64 characters (none for zero bytes), END line; every line
// ends with "\n".
std::string armor_encode(ByteView bytes, ArmorKind kind);

struct Dearmored {
  ArmorKind kind;
  Bytes bytes;
};

// Lenient about line endings, indentation and text around the block; strict about the labels
// and the Base64. Every failure is MalformedKey: "missing BEGIN armor line", "missing END armor
// line", "armor type mismatch: BEGIN '{}' vs END '{}'", "unknown armor label: '{}'",
// "base64 decode error: {}".
Result<Dearmored, crypto::CryptoError> armor_decode(std::string_view text);

}  // namespace quvar::format
