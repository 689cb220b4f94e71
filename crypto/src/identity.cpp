/*
 * Helpers around key identities: a random hyphenated key id, conversion between KeyUsage bit flags
 * and their names through the kFlags table, and a fingerprint. The fingerprint hashes a fixed
 * JSON-like text of the identity and its two public keys with SHA3-256.
 */
#include "quvar/crypto/identity.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "quvar/common/hex.hpp"
#include "quvar/common/random.hpp"

namespace quvar::crypto {
namespace {

struct FlagName {
  std::uint8_t bit;
  const char* name;
};
// Table order decides the order in which key_usage_to_names emits names.
constexpr FlagName kFlags[] = {
    {KeyUsage::kEncrypt, "encrypt"},
    {KeyUsage::kDecrypt, "decrypt"},
    {KeyUsage::kSign, "sign"},
    {KeyUsage::kVerify, "verify"},
};

}  // namespace

Result<std::string, IoError> new_key_id() {
  std::uint8_t b[16];
  QUVAR_CHECK(os_random(b));
  // Forces the high nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, the version
  // and variant fields of a random UUID; the hex is then split 8-4-4-4-12.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  const std::string h = hex_encode(b);
  return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) +
         '-' + h.substr(20);
}

// Names are matched after ASCII lowercasing, so "Sign" and "SIGN" both set kSign. Empty and
// unknown names are skipped without error, and repeats are harmless because bits are ORed.
KeyUsage key_usage_from_names(const std::vector<std::string>& names) {
  KeyUsage usage;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& f : kFlags)
      if (lower == f.name) usage.bits |= f.bit;
  }
  return usage;
}

std::vector<std::string> key_usage_to_names(KeyUsage usage) {
  std::vector<std::string> names;
  for (const auto& f : kFlags)
    if (usage.has(f.bit)) names.emplace_back(f.name);
  return names;
}

// Escapes only the double quote and the backslash; every other byte is copied as is.
std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The field order and spelling here are what the fingerprint hashes, so any change to them changes
// every fingerprint. The five fixed fields come first in alphabetical order, then display_name and
// organization, each only when present.
std::string identity_canonical_text(const KeyIdentity& identity, SuiteId suite,
                                    ByteView kem_public_key, ByteView sig_public_key) {
  std::string t;
  // Two hex characters per key byte plus the subject, with 128 bytes of room for field names and
  // numbers.
  t.reserve(2 * (kem_public_key.size() + sig_public_key.size()) + identity.subject.size() + 128);
  t += "{\"kem_pub\":";
  t += json_quote(hex_encode(kem_public_key));
  t += ",\"organization_present\":";
  t += identity.organization ? "true" : "false";
  t += ",\"sig_pub\":";
  t += json_quote(hex_encode(sig_public_key));
  t += ",\"subject\":";
  t += json_quote(identity.subject);
  t += ",\"suite_id\":";
  t += std::to_string(suite_number(suite));
  if (identity.display_name) {
    t += ",\"display_name\":";
    t += json_quote(*identity.display_name);
  }
  if (identity.organization) {
    t += ",\"organization\":";
    t += json_quote(*identity.organization);
  }
  t += '}';
  return t;
}

Fingerprint identity_fingerprint(const KeyIdentity& identity, SuiteId suite,
                                 ByteView kem_public_key, ByteView sig_public_key) {
  const std::string text = identity_canonical_text(identity, suite, kem_public_key, sig_public_key);
  Fingerprint::Array digest{};
  unsigned int len = 0;
  // Only a broken OpenSSL can fail a one-shot SHA3-256 over memory we own.
  if (EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha3_256(), nullptr) != 1 ||
      len != digest.size())
    std::abort();
  return Fingerprint(digest);
}

}  // namespace quvar::crypto
