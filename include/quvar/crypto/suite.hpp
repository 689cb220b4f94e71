#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace quvar::crypto {

// The four suites; the number is what files and headers carry.
enum class SuiteId : std::uint16_t {
  PQ3 = 0x0100,
  PQ5 = 0x0101,
  PQ5Slh = 0x0102,
  MtePq5 = 0x0200,
};

inline constexpr SuiteId kDefaultSuite = SuiteId::PQ5;
inline constexpr SuiteId kAllSuites[] = {SuiteId::PQ3, SuiteId::PQ5, SuiteId::PQ5Slh,
                                         SuiteId::MtePq5};

constexpr std::uint16_t suite_number(SuiteId s) { return static_cast<std::uint16_t>(s); }
// The SuiteId of a number, or none for a number outside the four.
std::optional<SuiteId> suite_from_number(std::uint16_t n);

// "PQ3", "pq5-slh", "MTEPQ5" ...: ASCII case-insensitive, nothing trimmed.
std::optional<SuiteId> parse_suite_name(std::string_view name);
std::string_view suite_display_name(SuiteId s);
std::string_view suite_signature_algorithm(SuiteId s);
std::uint8_t suite_security_tier(SuiteId s);
bool suite_has_mte(SuiteId s);
std::string_view suite_kem_algorithm(SuiteId s);  // "Kyber768" / "Kyber1024"
std::string_view suite_sig_algorithm(SuiteId s);  // "Dilithium3" / "Dilithium5"

}  // namespace quvar::crypto
