#pragma once
// The key-less header report of a container: lenient, it reports damage instead of refusing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quvar/common/bytes.hpp"
#include "quvar/common/fingerprint.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"

namespace quvar::format {

// One row of the report: a header field with its place in the container.
struct ReportField {
  std::string name;
  std::string value;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct ContainerReport {
  std::string magic;
  std::uint8_t version = 0;
  std::uint8_t flags = 0;
  std::vector<std::string> flags_decoded;  // "SIGNED", "CERT", "MOCK" in that order
  std::uint8_t security_tier = 0;
  std::uint16_t suite_id = 0;
  std::string suite_name;  // display name, or "UNKNOWN(0x....)"
  std::uint16_t cert_type = 0;
  std::uint32_t payload_length = 0;
  Fingerprint sender_fingerprint;
  Fingerprint recipient_fingerprint;
  std::string kem_ct_digest;          // 64 hex digits
  std::string nonce;                  // 24 hex digits
  std::string header_auth_tag;        // 32 hex digits
  bool quvc_present = false;
  std::uint64_t quvc_offset = 125;
  std::uint32_t kem_ct_len = 0;
  std::uint64_t total_size = 0;
  bool has_signature = false;
  bool has_certificate = false;
  bool has_mte_envelope = false;
  std::optional<std::uint8_t> mte_section_count;
  std::optional<std::uint8_t> mte_policy_id;
  std::vector<ReportField> fields;  // 16 rows in header order, the KEM ciphertext last
};

// MalformedContainer only for "data too short: {} bytes (need at least {})" and
// "bad magic: not a QUVAR container"; any other input yields a report.
Result<ContainerReport, crypto::CryptoError> inspect_container(ByteView data);

}  // namespace quvar::format
