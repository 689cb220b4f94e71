/*
 * Lookups between SuiteId values, their numeric ids, user-facing names and the algorithms each
 * suite uses. Each function is a fixed table or switch; the fallback returns after the switches
 * are reached only for values outside the enumerators.
 */
#include "quvar/crypto/suite.hpp"

#include <string>

namespace quvar::crypto {

// Linear search over kAllSuites; a number that matches no suite gives nullopt.
std::optional<SuiteId> suite_from_number(std::uint16_t n) {
  for (SuiteId s : kAllSuites)
    if (suite_number(s) == n) return s;
  return std::nullopt;
}

// Matching is ASCII case-insensitive, and the two-part names are accepted with or without the
// hyphen, so "mte-pq5" and "MTEPQ5" both give MtePq5.
std::optional<SuiteId> parse_suite_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string up(name);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (up == "PQ3") return SuiteId::PQ3;
  if (up == "PQ5") return SuiteId::PQ5;
  if (up == "PQ5SLH" || up == "PQ5-SLH") return SuiteId::PQ5Slh;
  if (up == "MTEPQ5" || up == "MTE-PQ5") return SuiteId::MtePq5;
  return std::nullopt;
}

std::string_view suite_display_name(SuiteId s) {
  switch (s) {
    case SuiteId::PQ3: return "PQ3";
    case SuiteId::PQ5: return "PQ5";
    case SuiteId::PQ5Slh: return "PQ5-SLH";
    case SuiteId::MtePq5: return "MTE-PQ5";
  }
  return "PQ5";
}

std::string_view suite_signature_algorithm(SuiteId s) {
  switch (s) {
    case SuiteId::PQ3: return "ML-DSA-65";
    case SuiteId::PQ5Slh: return "SLH-DSA-SHAKE-256s";
    case SuiteId::PQ5:
    case SuiteId::MtePq5: return "ML-DSA-87";
  }
  return "ML-DSA-87";
}

// PQ3 is tier 3; every other suite is tier 5.
std::uint8_t suite_security_tier(SuiteId s) { return s == SuiteId::PQ3 ? 3 : 5; }
bool suite_has_mte(SuiteId s) { return s == SuiteId::MtePq5; }
std::string_view suite_kem_algorithm(SuiteId s) {
  return s == SuiteId::PQ3 ? "Kyber768" : "Kyber1024";
}
std::string_view suite_sig_algorithm(SuiteId s) {
  return s == SuiteId::PQ3 ? "Dilithium3" : "Dilithium5";
}

}  // namespace quvar::crypto
