/*
 * Tests the suite table and the CryptoError texts. They cover parsing suite names, mapping each
 * suite to its number, display name, signature label, KEM and signature algorithms, security tier
 * and MTE flag, the user message and variant name of each error kind, and which errors carry a
 * source.
 */
#include <gtest/gtest.h>

#include "quvar/crypto/error.hpp"
#include "quvar/crypto/suite.hpp"

namespace quvar::crypto {
namespace {

// Matching ignores ASCII case, and the hyphen between the two parts of a two-part name is
// optional. Underscores, surrounding spaces, unknown names, an empty name and a non-ASCII leading
// character are all refused.
TEST(ParseSuiteName, AcceptsTheNamesOfEachSuite) {
  struct Case {
    const char* name;
    std::optional<SuiteId> want;
  } cases[] = {
      {"PQ3", SuiteId::PQ3},        {"pQ3", SuiteId::PQ3},         {"pq5", SuiteId::PQ5},
      {"pq5-slh", SuiteId::PQ5Slh}, {"Pq5Slh", SuiteId::PQ5Slh},   {"PQ5SLH", SuiteId::PQ5Slh},
      {"mtepq5", SuiteId::MtePq5},  {"MTE-PQ5", SuiteId::MtePq5},  {"", std::nullopt},
      {"pq4", std::nullopt},        {"PQ5_SLH", std::nullopt},     {"MTE-PQ5-SLH", std::nullopt},
      {" PQ5", std::nullopt},       {"PQ5 ", std::nullopt},        {"\xEF\xBC\xB0Q5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_suite_name(c.name), c.want) << '"' << c.name << '"';
}

// Each row is checked both ways, number to suite and suite to number, and display name back to
// suite through the parser.
TEST(Suite, TableOfNamesLabelsAndAlgorithms) {
  struct Row {
    SuiteId id;
    std::uint16_t number;
    const char* display;
    const char* label;
    const char* kem;
    const char* sig;
    int tier;
  } rows[] = {
      {SuiteId::PQ3, 0x0100, "PQ3", "ML-DSA-65", "Kyber768", "Dilithium3", 3},
      {SuiteId::PQ5, 0x0101, "PQ5", "ML-DSA-87", "Kyber1024", "Dilithium5", 5},
      {SuiteId::PQ5Slh, 0x0102, "PQ5-SLH", "SLH-DSA-SHAKE-256s", "Kyber1024", "Dilithium5", 5},
      {SuiteId::MtePq5, 0x0200, "MTE-PQ5", "ML-DSA-87", "Kyber1024", "Dilithium5", 5},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(suite_number(r.id), r.number);
    EXPECT_EQ(suite_from_number(r.number), r.id);
    EXPECT_EQ(suite_display_name(r.id), r.display);
    EXPECT_EQ(suite_signature_algorithm(r.id), r.label);
    EXPECT_EQ(suite_kem_algorithm(r.id), r.kem);
    EXPECT_EQ(suite_sig_algorithm(r.id), r.sig);
    EXPECT_EQ(suite_security_tier(r.id), r.tier);
    // Only MtePq5 has MTE.
    EXPECT_EQ(suite_has_mte(r.id), r.id == SuiteId::MtePq5);
    EXPECT_EQ(parse_suite_name(r.display), r.id);
  }
  // An unassigned number yields no suite.
  EXPECT_FALSE(suite_from_number(0x0300));
  EXPECT_EQ(kDefaultSuite, SuiteId::PQ5);
}

// A null debug entry means the variant name is not checked for that case.
TEST(CryptoError, MessagesAndDebugForms) {
  struct Case {
    CryptoError e;
    const char* message;
    const char* debug;
  } cases[] = {
      {CryptoError::io(IoError::from_errno(2)), "I/O error: No such file or directory (os error 2)",
       "Io(Os { code: 2, message: \"No such file or directory\" })"},
      {CryptoError::json({"missing field `type`", 3, 7}),
       "JSON error: missing field `type` at line 3 column 7", nullptr},
      {CryptoError::json({"EOF while parsing", 0, 0}), "JSON error: EOF while parsing", nullptr},
      {CryptoError::crypto("OQS Error!"), "cryptographic operation failed: OQS Error!",
       "Crypto(\"OQS Error!\")"},
      {CryptoError::authentication_failed(), "authentication failed", "AuthenticationFailed"},
      {CryptoError::signature_invalid(), "signature verification failed", "SignatureInvalid"},
      {CryptoError::cert_invalid("expired"), "certificate invalid: expired",
       "CertInvalid(\"expired\")"},
      {CryptoError::bad_passphrase(), "bad passphrase", "BadPassphrase"},
      {CryptoError::unsupported_suite(0x00ff), "unsupported suite id: 0x00ff",
       "UnsupportedSuite(255)"},
      {CryptoError::unsupported_suite(0x0300), "unsupported suite id: 0x0300",
       "UnsupportedSuite(768)"},
      {CryptoError::malformed_container("bad \"magic\""), "malformed container: bad \"magic\"",
       "MalformedContainer(\"bad \\\"magic\\\"\")"},
      {CryptoError::malformed_key("x"), "malformed key: x", "MalformedKey(\"x\")"},
      {CryptoError::provider_unavailable("p"), "provider unavailable: p",
       "ProviderUnavailable(\"p\")"},
      {CryptoError::file_exists("out/\xff.quvar"), "file already exists: out/\xEF\xBF\xBD.quvar",
       "FileExists(\"out/\\xFF.quvar\")"},
      {CryptoError::crypto("soft\xC2\xADhyphen"), "cryptographic operation failed: soft\xC2\xADhyphen",
       "Crypto(\"soft\\u{ad}hyphen\")"},
      {CryptoError::file_too_large(10, 5), "file too large: 10 bytes (max 5 bytes)",
       "FileTooLarge { size: 10, max: 5 }"},
      {CryptoError::config_error("c"), "configuration error: c", "ConfigError(\"c\")"},
      {CryptoError::invalid_argument("a"), "invalid argument: a", "InvalidArgument(\"a\")"},
      {CryptoError::mte_reconstruction_failed(), "mte reconstruction failed",
       "MteReconstructionFailed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    if (c.debug) {
      EXPECT_EQ(c.e.variant_name(), c.debug);
    }
  }
}

// Both source and cause are queried. Only io and json errors yield a value, holding an IoError or
// a JsonError.
TEST(CryptoError, SourceOnlyForIoAndJson) {
  EXPECT_FALSE(CryptoError::crypto("x").source());
  EXPECT_FALSE(CryptoError::bad_passphrase().cause());
  auto io = CryptoError::io(IoError::from_errno(13)).source();
  ASSERT_TRUE(io);
  EXPECT_EQ(std::get<IoError>(*io).code, 13);
  auto js = CryptoError::json({"x", 1, 2}).cause();
  ASSERT_TRUE(js);
  EXPECT_EQ(std::get<JsonError>(*js).line, 1u);
}

}  // namespace
}  // namespace quvar::crypto
