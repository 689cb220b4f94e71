/*
 * Parses a QUVAR container header into typed fields plus an ordered list of rows, each with a
 * name, display value, byte offset and length. Damaged content is reported rather than refused:
 * only input under 149 bytes or a wrong magic is an error. Some tests seal real containers through
 * the fixture's `Party` under a fixed nonce, so digests, nonce and tag can be pinned. Others build
 * a zeroed 149-byte header behind the magic and change single bytes to see how each row renders.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "container_fixture.hpp"
#include "container_internal.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/container_report.hpp"

namespace quvar::format {
namespace {

using crypto::CryptoError;
using crypto::SuiteId;
using namespace testing;

// Appended to hex values that the report cuts to their first eight bytes (16 hex digits). A value
// of exactly eight bytes is shown whole, without it.
const std::string kEl = "\xE2\x80\xA6";

// One container sealed under the fixed nonce, always naming the sender.
Bytes seal(SuiteId suite, bool seed, std::optional<Bytes> signature = std::nullopt,
           const Bytes& text = kText) {
  // `Party` uses key seed 5 by default, so the KEM ciphertext prefix below is reproducible.
  const Party p(suite);
  // The positional `Contents` are suite, text, signature, no certificate, sender named (`true`)
  // and the seed flag; section count stays at its default of 8.
  return detail::seal_container_with_nonce(
             p.request(Contents{suite, text, std::move(signature), std::nullopt, true, seed}),
             kFixedNonce)
      .value();
}

// One expected report row; offset and length are in bytes from the start of the container.
struct Row {
  const char* name;
  std::string value;
  std::uint64_t offset, length;
};

// The count check aborts only this helper, so a length mismatch does not also produce a failure
// for every index.
void expect_rows(const ContainerReport& r, const std::vector<Row>& rows) {
  ASSERT_EQ(r.fields.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(r.fields[i].name, rows[i].name) << i;
    EXPECT_EQ(r.fields[i].value, rows[i].value) << rows[i].name;
    EXPECT_EQ(r.fields[i].offset, rows[i].offset) << rows[i].name;
    EXPECT_EQ(r.fields[i].length, rows[i].length) << rows[i].name;
  }
}

// The same fixed container as the sealing known answers; the values are read off its header.
TEST(InspectContainer, ReportsEveryHeaderFieldOfASealedContainer) {
  // Only a signature is passed, so the flags byte is 0x01 and its only decoded name is SIGNED.
  const Bytes c = seal(SuiteId::PQ5, false, to_bytes("SIG!"));
  auto r = inspect_container(c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->magic, "QUVAR");
  EXPECT_EQ(r->version, 1);
  EXPECT_EQ(r->flags, 1);
  EXPECT_EQ(r->flags_decoded, std::vector<std::string>{"SIGNED"});
  EXPECT_EQ(r->security_tier, 5);
  EXPECT_EQ(r->suite_id, 0x0101);
  EXPECT_EQ(r->suite_name, "PQ5");
  EXPECT_EQ(r->cert_type, 0);
  EXPECT_EQ(r->payload_length, 30u);
  EXPECT_EQ(r->sender_fingerprint.hex(),
            "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");
  EXPECT_EQ(r->recipient_fingerprint.hex(),
            "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f");
  EXPECT_EQ(r->kem_ct_digest, "1465af754910a4f1441cc059c22a332c7f8bb4ce3d3da516aae35a32e9a752df");
  EXPECT_EQ(r->nonce, "a0a1a2a3a4a5a6a7a8a9aaab");
  EXPECT_EQ(r->header_auth_tag, "9924771624e2bfe81110d57c2766c9e5");
  EXPECT_TRUE(r->quvc_present);
  // The marker follows the 12-byte nonce that starts at 113: 113 + 12 = 125.
  EXPECT_EQ(r->quvc_offset, 125u);
  EXPECT_EQ(r->kem_ct_len, 1568u);
  EXPECT_EQ(r->total_size, c.size());
  EXPECT_TRUE(r->has_signature);
  EXPECT_FALSE(r->has_certificate);
  // A PQ5 container has no MTE envelope, so both MTE optionals stay empty.
  EXPECT_FALSE(r->has_mte_envelope);
  EXPECT_FALSE(r->mte_section_count);
  EXPECT_FALSE(r->mte_policy_id);
  // Rows come in byte order and each offset is the previous offset plus its length, e.g. tag 129 +
  // 16 = 145, then length 145 + 4 = 149, where the ciphertext begins. Values longer than eight
  // bytes show only their first eight bytes in hex.
  expect_rows(*r, {
                      {"magic", "QUVAR", 0, 5},
                      {"version", "0x01", 5, 1},
                      {"flags", "0x01 [\"SIGNED\"]", 6, 1},
                      {"security_tier", "0x05", 7, 1},
                      {"header_profile", "0x01", 8, 1},
                      {"suite_id", "0x0101 (PQ5)", 9, 2},
                      {"cert_type", "0x0000", 11, 2},
                      {"payload_length", "30", 13, 4},
                      {"sender_fingerprint", "2021222324252627" + kEl, 17, 32},
                      {"recipient_fingerprint", "4041424344454647" + kEl, 49, 32},
                      {"kem_ct_digest", "1465af754910a4f1" + kEl, 81, 32},
                      {"nonce", "a0a1a2a3a4a5a6a7" + kEl, 113, 12},
                      {"quvc_marker", "QUVC", 125, 4},
                      {"header_auth_tag", "9924771624e2bfe8" + kEl, 129, 16},
                      {"kem_ct_len", "1568", 145, 4},
                      {"kem_ciphertext", "001f3e5d7c9bbad9" + kEl, 149, 1568},
                  });
}

// 149 bytes is the smallest accepted input: all fixed header fields up to the KEM length. A zero
// suite renders as UNKNOWN, a zero marker as missing, and length 0 gives an empty ciphertext row
// at offset 149.
TEST(InspectContainer, ZeroHeaderBehindTheMagicIsReportedNotRefused) {
  Bytes b(149, 0);
  std::memcpy(b.data(), "QUVAR", 5);
  auto r = inspect_container(b);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->suite_name, "UNKNOWN(0x0000)");
  EXPECT_FALSE(r->quvc_present);
  EXPECT_EQ(r->kem_ct_len, 0u);
  const std::string zeros = "0000000000000000" + kEl;
  expect_rows(*r, {
                      {"magic", "QUVAR", 0, 5},
                      {"version", "0x00", 5, 1},
                      {"flags", "0x00 []", 6, 1},
                      {"security_tier", "0x00", 7, 1},
                      {"header_profile", "0x00", 8, 1},
                      {"suite_id", "0x0000 (UNKNOWN(0x0000))", 9, 2},
                      {"cert_type", "0x0000", 11, 2},
                      {"payload_length", "0", 13, 4},
                      {"sender_fingerprint", zeros, 17, 32},
                      {"recipient_fingerprint", zeros, 49, 32},
                      {"kem_ct_digest", zeros, 81, 32},
                      {"nonce", zeros, 113, 12},
                      {"quvc_marker", "MISSING/WRONG", 125, 4},
                      {"header_auth_tag", zeros, 129, 16},
                      {"kem_ct_len", "0", 145, 4},
                      {"kem_ciphertext", "", 149, 0},
                  });
}

// Row indexes 2, 5, 7 and 15 are flags, suite, payload length and ciphertext. Flag bits 0x01, 0x02
// and 0x04 are named; other bits stay in the hex but are not listed, so 0x82 shows only CERT. The
// KEM length is big-endian, so setting byte 148 to 3 declares three bytes. Those bytes show whole,
// while a declared length with fewer bytes present renders TRUNCATED.
TEST(InspectContainer, DamageIsReportedFieldByField) {
  Bytes base(149, 0);
  std::memcpy(base.data(), "QUVAR", 5);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> mutate;
    std::size_t row;
    std::string value;
  } cases[] = {
      {"all flags", [](Bytes& b) { b[6] = 0x07; }, 2, "0x07 [\"SIGNED\", \"CERT\", \"MOCK\"]"},
      {"unnamed flag", [](Bytes& b) { b[6] = 0x80; }, 2, "0x80 []"},
      {"cert and unnamed", [](Bytes& b) { b[6] = 0x82; }, 2, "0x82 [\"CERT\"]"},
      {"unknown suite", [](Bytes& b) { b[9] = 0xab; b[10] = 0xcd; }, 5, "0xabcd (UNKNOWN(0xabcd))"},
      {"MTE suite", [](Bytes& b) { b[9] = 0x02; }, 5, "0x0200 (MTE-PQ5)"},
      {"PQ5-SLH", [](Bytes& b) { b[9] = 0x01; b[10] = 0x02; }, 5, "0x0102 (PQ5-SLH)"},
      {"largest payload length", [](Bytes& b) { b[13] = b[14] = b[15] = b[16] = 0xff; }, 7,
       "4294967295"},
      {"truncated KEM ciphertext", [](Bytes& b) { b[148] = 9; b.resize(149 + 8); }, 15,
       "TRUNCATED"},
      {"short KEM ciphertext", [](Bytes& b) { b[148] = 3; b.insert(b.end(), {0xab, 0xcd, 0xef}); },
       15, "abcdef"},
      {"eight-byte KEM ciphertext", [](Bytes& b) { b[148] = 8; b.resize(157, 0x11); }, 15,
       "1111111111111111"},
      {"nine-byte KEM ciphertext", [](Bytes& b) { b[148] = 9; b.resize(158, 0x11); }, 15,
       "1111111111111111" + kEl},
      {"largest KEM length", [](Bytes& b) { b[145] = b[146] = b[147] = b[148] = 0xff; }, 15,
       "TRUNCATED"},
  };
  // Each case starts from a fresh copy of the zero header, and total size must always equal the
  // input size, trailing bytes included.
  for (const auto& c : cases) {
    Bytes b = base;
    c.mutate(b);
    auto r = inspect_container(b);
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(r->fields[c.row].value, c.value) << c.what;
    EXPECT_EQ(r->total_size, b.size()) << c.what;
  }
  Bytes huge = base;
  huge[145] = huge[146] = huge[147] = huge[148] = 0xff;
  // The row keeps the declared length, 0xffffffff = 4294967295, even though no such bytes exist.
  EXPECT_EQ(inspect_container(huge)->fields[15].length, 4294967295u);
}

TEST(InspectContainer, MteEnvelopeSectionCountAndPolicy) {
  auto mte = inspect_container(seal(SuiteId::MtePq5, true));
  ASSERT_TRUE(mte.ok());
  EXPECT_TRUE(mte->has_mte_envelope);
  // Eight is the default section count of `Contents`; the policy id is the 0 that `request()`
  // sets.
  EXPECT_EQ(mte->mte_section_count, 8);
  EXPECT_EQ(mte->mte_policy_id, 0);

  auto pq5 = inspect_container(seal(SuiteId::PQ5, true));
  ASSERT_TRUE(pq5.ok());
  EXPECT_FALSE(pq5->has_mte_envelope);
  EXPECT_FALSE(pq5->mte_section_count);

  // MTE-PQ5 sealed without a seed: room for an envelope front but no "QMTE" there.
  auto no_env = inspect_container(seal(SuiteId::MtePq5, false, std::nullopt, Bytes(100, 'x')));
  ASSERT_TRUE(no_env.ok());
  // The envelope flag is set without a section count or policy; those two are read only when
  // "QMTE" is present.
  EXPECT_TRUE(no_env->has_mte_envelope);
  EXPECT_FALSE(no_env->mte_section_count);
  EXPECT_FALSE(no_env->mte_policy_id);

  // One byte short of the 43-byte front after the KEM ciphertext: no envelope.
  Bytes cut = seal(SuiteId::MtePq5, true);
  // 149 header bytes + 1568 ciphertext bytes + 42 = 1759, one byte short of the front. Adding one
  // byte reaches 1760 and the section count reads 8 again.
  cut.resize(149 + 1568 + 42);
  auto short_env = inspect_container(cut);
  ASSERT_TRUE(short_env.ok());
  EXPECT_FALSE(short_env->has_mte_envelope);
  cut.push_back(0);
  EXPECT_TRUE(inspect_container(cut)->has_mte_envelope);
  EXPECT_EQ(inspect_container(cut)->mte_section_count, 8);
}

TEST(InspectContainer, OnlyShortInputAndWrongMagicAreRefused) {
  Bytes c = seal(SuiteId::PQ5, false);
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"empty", {}, "malformed container: data too short: 0 bytes (need at least 149)"},
      {"148 bytes", Bytes(c.begin(), c.begin() + 148),
       "malformed container: data too short: 148 bytes (need at least 149)"},
      {"lower-case magic", [&] { Bytes b = c; b[0] = 'q'; return b; }(),
       "malformed container: bad magic: not a QUVAR container"},
  };
  for (const auto& k : cases) {
    auto r = inspect_container(k.bytes);
    ASSERT_FALSE(r.ok()) << k.what;
    EXPECT_EQ(r.error().message(), k.message) << k.what;
  }
  // Trailing bytes and a damaged marker are reported, never refused.
  c.insert(c.end(), 100, 0xee);
  // Byte 126 is the second byte of the QUVC marker. The 100 trailing bytes still count toward the
  // total size.
  c[126] = 'x';
  auto r = inspect_container(c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total_size, c.size());
  EXPECT_FALSE(r->quvc_present);
  // Row 12 is the marker row.
  EXPECT_EQ(r->fields[12].value, "MISSING/WRONG");
}

}  // namespace
}  // namespace quvar::format
