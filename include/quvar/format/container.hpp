#pragma once
// The .quvar container: a 145-byte authenticated header, the KEM ciphertext, the AES-256-GCM
// payload (inside the MTE envelope for MTE-PQ5) and an optional signature/certificate tail.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "quvar/common/bytes.hpp"
#include "quvar/common/fingerprint.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/format/mte_envelope.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::format {

inline constexpr std::size_t kHeaderLen = 145;
inline constexpr std::size_t kContainerMinLen = 149;  // header + kem_ct_len
inline constexpr std::uint32_t kMaxKemCtLen = 4096;
inline constexpr std::size_t kQuvcOffset = 125;
inline constexpr std::uint64_t kMaxPayloadLength = 0xFFFFFFFFu;  // 32-bit length field

// The header's flag byte.
struct ContainerFlags {
  static constexpr std::uint8_t kSigned = 0x01;
  static constexpr std::uint8_t kCert = 0x02;
  static constexpr std::uint8_t kMock = 0x04;  // never written; only reported
};

// Inputs of one seal. Byte views are borrowed for the call; the caller keeps and wipes the
// decoding seed it points at.
struct SealRequest {
  std::optional<Bytes> signature;    // appended to the tail, sets SIGNED
  std::optional<Bytes> certificate;  // appended to the tail, sets CERT
  ByteView recipient_kem_public_key;
  Fingerprint recipient_fingerprint{};
  ByteView plaintext;
  const provider::CryptoProvider* provider = nullptr;  // must be set
  std::optional<Fingerprint> sender_fingerprint;        // absent: 32 zero bytes
  // With suite MTE-PQ5 the seed switches the MTE envelope on; with other suites it is unused.
  std::optional<View32> decoding_seed;
  Fingerprint binding_fingerprint{};  // bound into the envelope
  std::uint8_t section_count = 0;     // 1..64 when the envelope applies
  std::uint8_t policy_id = 0;
  crypto::SuiteId suite_id = crypto::kDefaultSuite;
};

// Whether seal_container wraps the payload in the MTE envelope for this request.
bool envelope_applies(const SealRequest& request);
// The longest plaintext whose payload still fits the 32-bit payload_length of this request.
std::uint64_t max_plaintext_length(const SealRequest& request);

// Builds one complete container. Errors: FileTooLarge (plaintext, max) before anything is
// encapsulated when the payload would not fit the header; the provider's encapsulation error
// unchanged; Crypto for AES-256-GCM or the envelope ("mte reconstruction failed"); Io when the
// random source fails.
Result<Bytes, crypto::CryptoError> seal_container(SealRequest request);

// Everything a container holds; integers in host order.
struct ParsedContainer {
  Bytes kem_ciphertext;
  Bytes payload;
  std::uint64_t payload_offset = 0;  // where the payload starts in the container
  std::optional<Bytes> certificate;
  std::optional<Bytes> signature;
  Fingerprint sender_fingerprint{};
  Fingerprint recipient_fingerprint{};
  Digest32 kem_ct_digest{};
  std::array<std::uint8_t, 16> header_auth_tag{};
  std::uint32_t payload_length = 0;
  std::array<std::uint8_t, 12> nonce{};
  std::uint32_t kem_ct_len = 0;
  std::uint16_t suite_id = 0;
  std::uint16_t cert_type = 0;
  std::uint8_t version = 0;
  std::uint8_t flags = 0;
  std::uint8_t security_tier = 0;
  std::uint8_t header_profile = 0;
};

// Structure only, no key: MalformedContainer naming the first defect found.
Result<ParsedContainer, crypto::CryptoError> parse_container(ByteView data);

// An unlocked tau datum, borrowed for the call.
struct TauKey {
  View32 decoding_seed;
  View32 key_fingerprint;
};

struct OpenRequest {
  ByteView kem_secret_key;  // borrowed; the caller wipes it
  const provider::CryptoProvider* provider = nullptr;  // must be set
  crypto::SuiteId suite_id = crypto::kDefaultSuite;     // passed to decapsulation
  std::optional<TauKey> tau;                             // required for MTE-PQ5
};

struct OpenedMessage {
  Bytes plaintext;
  Fingerprint sender_fingerprint;  // zeros when no sender is named
  Fingerprint recipient_fingerprint;
  std::uint64_t total_size = 0;
  std::uint32_t payload_length = 0;
  std::uint16_t suite_id = 0;
  bool is_signed = false;
  bool has_certificate = false;
};

// Every failure is AuthenticationFailed, except a suite outside the four after successful
// decryption, which is UnsupportedSuite.
Result<OpenedMessage, crypto::CryptoError> open_container(const ParsedContainer& parsed,
                                                          const OpenRequest& request);

}  // namespace quvar::format
