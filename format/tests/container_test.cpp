/*
 * Tests the whole-buffer functions seal_container, parse_container and open_container using the
 * fixture's Party and Contents, covering fixed-nonce known answers, layout fields, size limits and
 * refusal texts. The offsets used throughout are: magic at 0, version at 5, header_profile at 8,
 * payload_length at 13, a SHA3-256 digest of the KEM ciphertext at 81, the nonce at 113, the QUVC
 * marker at 125, kem_ct_len at 145, and the KEM ciphertext from 149, the minimum length. Malformed
 * inputs are made by mutating a good seal and go through expect_refused, which checks both the
 * kind and the exact message. Later tests flip bytes in parsed containers to show which regions
 * authentication covers. A final test repeats the round trip with the real provider.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>

#include "container_fixture.hpp"
#include "container_internal.hpp"
#include "container_sha3.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/format/container.hpp"

namespace quvar::format {
namespace {

using crypto::CryptoError;
using crypto::SuiteId;
using namespace testing;

// Deterministic content, (i * 11 + 1) mod 256, so bytes vary by index without any randomness.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 11 + 1);
  return b;
}

// QUVAR_TRY returns a parse error unchanged, so one result carries either a malformed-container
// error or an open failure.
Result<OpenedMessage, CryptoError> parse_and_open(ByteView bytes, const OpenRequest& req) {
  QUVAR_TRY(ParsedContainer parsed, parse_container(bytes));
  return open_container(parsed, req);
}

// Expected bytes computed by an independent script from the layout alone (Python hashlib,
// hmac for HKDF, and AES-GCM from the cryptography package), with the same fake KEM.
TEST(SealContainer, KnownAnswersWithAFixedNonce) {
  // key_seed is passed to Party, so the expected bytes depend on it as well as on the contents and
  // kFixedNonce.
  struct Case {
    const char* what;
    std::uint8_t key_seed;
    Contents contents;
    const char* header;
    std::size_t length;
    const char* digest;
  } cases[] = {
      {"PQ5 signed with sender", 5,
       Contents{SuiteId::PQ5, kText, to_bytes("SIG!"), std::nullopt, true},
       "515556415201010501010100000000001e202122232425262728292a2b2c2d2e2f303132333435363738393a"
       "3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f1465af754910a4"
       "f1441cc059c22a332c7f8bb4ce3d3da516aae35a32e9a752dfa0a1a2a3a4a5a6a7a8a9aaab51555643992477"
       "1624e2bfe81110d57c2766c9e5",
       1751, "b5a5e68d9d4a45a421e52c9f25d797e08f6bce135d99bcffbd2213dbc1b240b8"},
      {"MTE-PQ5 envelope, certificate and signature", 5,
       Contents{SuiteId::MtePq5, kText, to_bytes("SG"), to_bytes("CERT"), false, true, 8},
       "5155564152010305010200000000000169000000000000000000000000000000000000000000000000000000"
       "0000000000404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f1465af754910a4"
       "f1441cc059c22a332c7f8bb4ce3d3da516aae35a32e9a752dfa0a1a2a3a4a5a6a7a8a9aaab51555643e08640"
       "37dc3a1c924d65d3f87af9bf40",
       2088, "1126505662d2cbd488d0296e6994488e2442a488aa157e3f8d2cfd98b7459f48"},
      {"PQ3 empty plaintext", 9,
       Contents{SuiteId::PQ3, {}, std::nullopt, std::nullopt, false},
       "5155564152010003010100000000000010000000000000000000000000000000000000000000000000000000"
       "0000000000404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f197448c15de1c9"
       "57c252ade276601b5eedf3a1bbe30e503237d54c7c8d8c72aca0a1a2a3a4a5a6a7a8a9aaab5155564363918a"
       "381f22b878d077cf3b72486efe",
       1253, "d1e4ac2dcac5eec8d477b248acf761ddfedceb8b36013e438fe14c7d1e34d94e"},
  };
  // Each case checks the first kHeaderLen bytes as hex, the total length, and a SHA3-256 of the
  // whole container, so a change past the header still shows up in the digest.
  for (const auto& c : cases) {
    Party p(c.contents.suite, c.key_seed);
    auto r = detail::seal_container_with_nonce(p.request(c.contents), kFixedNonce);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
    EXPECT_EQ(hex_encode(ByteView(*r).first(kHeaderLen)), c.header) << c.what;
    EXPECT_EQ(r->size(), c.length) << c.what;
    EXPECT_EQ(hex_encode(detail::sha3_256(*r)), c.digest) << c.what;
  }
}

// seal -> parse -> open for every suite, with and without signature, certificate and
// envelope, checking the layout on the way.
TEST(ContainerRoundTrip, EverySuiteAndTailAndEnvelope) {
  struct Tail {
    std::optional<Bytes> signature, certificate;
  };
  // Tails: none, signature only, certificate only, both, and both present but empty, which must
  // still set both flag bits.
  const Tail tails[] = {
      {std::nullopt, std::nullopt},
      {pattern(4595), std::nullopt},
      {std::nullopt, to_bytes("{\"type\":\"qcert\"}")},
      {pattern(3293), to_bytes("{\"type\":\"qcert\"}")},
      {Bytes{}, Bytes{}},
  };
  for (SuiteId suite : crypto::kAllSuites) {
    for (const Tail& tail : tails) {
      for (std::size_t len : {0, 1, 1000}) {
        for (bool sender : {false, true}) {
          Party p(suite);
          Contents s{suite, pattern(len), tail.signature, tail.certificate, sender, true, 8};
          const bool mte = suite == SuiteId::MtePq5;
          const Bytes c = p.seal(s);
          ASSERT_FALSE(c.empty());
          // The KEM ciphertext is 1088 bytes under PQ3 and 1568 under the other suites.
          const std::size_t kem_len = suite == SuiteId::PQ3 ? 1088 : 1568;
          // The payload is the plaintext plus the 16-byte tag, and under MTE-PQ5 also 43 bytes
          // plus 36 for each of the eight sections. For example, 1000 bytes sealed under MTE-PQ5
          // give 1000 + 16 + 331 = 1347.
          const std::uint64_t payload_len = len + 16 + (mte ? 43 + 36 * 8 : 0);

          auto parsed = parse_container(c);
          ASSERT_TRUE(parsed.ok()) << parsed.error().message();
          EXPECT_EQ(parsed->version, 1);
          EXPECT_EQ(parsed->header_profile, 1);
          EXPECT_EQ(parsed->security_tier, suite == SuiteId::PQ3 ? 3 : 5);
          EXPECT_EQ(parsed->suite_id, crypto::suite_number(suite));
          EXPECT_EQ(parsed->cert_type, 0);
          EXPECT_EQ(parsed->kem_ct_len, kem_len);
          EXPECT_EQ(parsed->payload_length, payload_len);
          EXPECT_EQ(as_text(ByteView(c).subspan(125, 4)), "QUVC");
          // Bit 1 marks a signature and bit 2 a certificate. They follow presence, not length, so
          // empty tail entries still set them.
          EXPECT_EQ(parsed->flags, (tail.signature ? 1 : 0) | (tail.certificate ? 2 : 0));
          EXPECT_EQ(parsed->signature, tail.signature);
          EXPECT_EQ(parsed->certificate, tail.certificate);
          EXPECT_EQ(parsed->recipient_fingerprint, kRecipient);
          EXPECT_EQ(parsed->sender_fingerprint, sender ? kSender : Fingerprint{});
          if (mte) {
            EXPECT_EQ(as_text(ByteView(parsed->payload).first(4)), "QMTE");
          }

          auto opened = open_container(*parsed, p.open_request(suite));
          ASSERT_TRUE(opened.ok()) << opened.error().message();
          EXPECT_EQ(opened->plaintext, s.plaintext);
          EXPECT_EQ(opened->total_size, c.size());
          EXPECT_EQ(opened->payload_length, payload_len);
          EXPECT_EQ(opened->suite_id, crypto::suite_number(suite));
          EXPECT_EQ(opened->is_signed, tail.signature.has_value());
          EXPECT_EQ(opened->has_certificate, tail.certificate.has_value());
          EXPECT_EQ(opened->recipient_fingerprint.hex(), hex_encode(kRecipient));
          // A missing sender reads back as an all-zero fingerprint, which formats as 64 hex zeros.
          EXPECT_EQ(opened->sender_fingerprint.hex(),
                    sender ? hex_encode(kSender) : std::string(64, '0'));
        }
      }
    }
  }
}

TEST(ContainerRoundTrip, TwoSealsOfTheSameInputDiffer) {
  Party p(SuiteId::PQ5);
  const Contents s;
  const Bytes a = p.seal(s), b = p.seal(s);
  // Bytes 113 to 124 are the nonce. Without a fixed nonce, two seals must differ there and so
  // differ as a whole.
  EXPECT_FALSE(std::equal(a.begin() + 113, a.begin() + 125, b.begin() + 113)) << "fresh nonce";
  EXPECT_NE(a, b);
}

TEST(ContainerRoundTrip, SeedWithoutTheMteSuiteIsNotUsed) {
  Party p(SuiteId::PQ5);
  // The seed is set, but PQ5 has no envelope, so the payload is only the plaintext plus the tag.
  const Bytes c = p.seal(Contents{SuiteId::PQ5, kText, std::nullopt, std::nullopt, false, true, 0});
  auto parsed = parse_container(c);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->payload_length, kText.size() + 16);
  auto opened = open_container(*parsed, p.open_request(SuiteId::PQ5, false));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->plaintext, kText);
}

TEST(ContainerRoundTrip, MteSuiteWithoutSeedHasNoEnvelopeAndCannotOpen) {
  Party p(SuiteId::MtePq5);
  // Sealed without a seed, the MTE-PQ5 payload has no envelope, while the opener for that suite
  // expects one. The mismatch surfaces as AuthenticationFailed rather than a separate error.
  const Bytes c = p.seal(Contents{SuiteId::MtePq5, kText, std::nullopt, std::nullopt, false, false});
  auto parsed = parse_container(c);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->payload_length, kText.size() + 16);
  auto opened = open_container(*parsed, p.open_request(SuiteId::MtePq5));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind(), CryptoError::Kind::AuthenticationFailed);
}

TEST(SealContainer, RefusesBadRequests) {
  Party p(SuiteId::MtePq5);
  // The last Contents member set to 0 or to 65 fails the same way, with the envelope
  // reconstruction message wrapped in the provider error prefix.
  for (std::uint8_t n : {0, 65}) {
    auto r = seal_container(p.request(Contents{SuiteId::MtePq5, kText, {}, {}, false, true, n}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cryptographic operation failed: mte reconstruction failed");
  }
  // A PQ3 key under PQ5: the provider's own error, unchanged.
  Party pq3(SuiteId::PQ3);
  SealRequest req = pq3.request(Contents{});
  auto r = seal_container(std::move(req));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cryptographic operation failed: invalid KEM public key length");
}

// A payload that would not fit the 32-bit length field is refused before encapsulation. The
// plaintext is a reserved but untouched mapping, so no memory is used.
TEST(SealContainer, RefusesPlaintextWhosePayloadCannotBeRepresented) {
  // 2^32 bytes exceed any representable payload, so max + 1 for every case fits inside the
  // mapping.
  constexpr std::size_t kMap = std::size_t{1} << 32;
  // A read-only, no-reserve anonymous mapping takes address space only. Its pages are never read
  // here, because each case is refused, or fails at encapsulation, before the plaintext is
  // touched.
  void* m = mmap(nullptr, kMap, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) GTEST_SKIP() << "cannot reserve 4 GiB of address space here";
  const ByteView huge(static_cast<const std::uint8_t*>(m), kMap);
  struct Case {
    SuiteId suite;
    bool seed;
    std::uint64_t max;
  } cases[] = {
      {SuiteId::PQ5, false, 0xFFFFFFFFull - 16},
      {SuiteId::MtePq5, false, 0xFFFFFFFFull - 16},
      {SuiteId::MtePq5, true, 0xFFFFFFFFull - 16 - 43 - 36 * 8},
  };
  for (const auto& c : cases) {
    Party p(c.suite);
    Contents s{c.suite, {}, std::nullopt, std::nullopt, false, c.seed, 8};
    SealRequest req = p.request(s);
    // The maximum is 0xFFFFFFFF minus the tag, and with an envelope also minus 43 + 288 bytes; for
    // example, 4294967295 - 16 - 331 = 4294966948.
    EXPECT_EQ(max_plaintext_length(req), c.max);
    // One byte over the maximum is refused with FileTooLarge, and the error carries both the
    // offending size and the limit.
    req.plaintext = huge.first(c.max + 1);
    auto r = seal_container(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::FileTooLarge);
    EXPECT_EQ(r.error().size(), c.max + 1);
    EXPECT_EQ(r.error().max(), c.max);
    EXPECT_EQ(p.provider.calls(), 0u) << "refused before encapsulation";
    // The largest representable plaintext passes the size check and reaches encapsulation,
    // which this wrong-length key then fails.
    req.plaintext = huge.first(c.max);
    // Encapsulation rejects the 10-byte key, so the plaintext at exactly the maximum passes the
    // size check without the mapping being read.
    req.recipient_kem_public_key = ByteView(p.keys.public_key).first(10);
    auto at_max = seal_container(req);
    ASSERT_FALSE(at_max.ok());
    EXPECT_EQ(at_max.error().kind(), CryptoError::Kind::Crypto);
  }
  munmap(m, kMap);
}

// A defect made in a well-formed container, and the reason parse_container gives for it.
struct Malformed {
  const char* what;
  const Bytes* base;
  std::function<void(Bytes&)> mutate;
  std::string message;
};

// Works on a copy so every case in a table starts from the same unchanged container.
void expect_refused(const Malformed& c) {
  Bytes b = *c.base;
  c.mutate(b);
  auto r = parse_container(b);
  ASSERT_FALSE(r.ok()) << c.what;
  EXPECT_EQ(r.error().kind(), CryptoError::Kind::MalformedContainer) << c.what;
  EXPECT_EQ(r.error().message(), "malformed container: " + c.message) << c.what;
}

// Overwrites a big-endian length field.
void set32(Bytes& b, std::size_t off, std::uint32_t v) {
  // Writes the most significant byte first; for example, set32(b, 145, 4097) stores 00 00 10 01 at
  // 145 to 148.
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Table of malformed inputs: every defect parse_container detects, with its text.
TEST(ParseContainer, RefusesMalformedContainersWithTheirReason) {
  Party p(SuiteId::PQ5);
  const Bytes plain = p.seal(Contents{});
  const Bytes both = p.seal(Contents{SuiteId::PQ5, kText, to_bytes("SIG"), to_bytes("CERT")});
  // End of the payload when there is no tail: 149 header bytes, 1568 KEM ciphertext bytes, then
  // the plaintext plus the 16-byte tag.
  const std::size_t payload_end = 149 + 1568 + kText.size() + 16;
  // Some cases need tracing. kem_ct_len one less keeps the bytes present but hashes only 1567 of
  // them, so the digest check fails. payload_length one less leaves one trailing byte. With both
  // flags, the tail starts with a 4-byte certificate length: 3 bytes cannot hold it, and 4 + 3
  // stops one byte into the 4-byte certificate.
  const Malformed cases[] = {
      {"empty", &plain, [](Bytes& b) { b.clear(); }, "too short: 0 bytes (minimum 149)"},
      {"148 bytes", &plain, [](Bytes& b) { b.resize(148); }, "too short: 148 bytes (minimum 149)"},
      {"magic", &plain, [](Bytes& b) { b[4] = 'X'; }, "bad magic bytes"},
      {"marker", &plain, [](Bytes& b) { b[128] = 'X'; }, "QUVC marker missing at offset 0x7d"},
      {"kem_ct_len 4097", &plain, [&](Bytes& b) { set32(b, 145, 4097); },
       "kem_ct_len 4097 exceeds maximum 4096"},
      {"kem_ct_len max", &plain, [&](Bytes& b) { set32(b, 145, 0xFFFFFFFF); },
       "kem_ct_len 4294967295 exceeds maximum 4096"},
      {"header only", &plain, [](Bytes& b) { b.resize(149); },
       "truncated: not enough bytes for KEM ciphertext"},
      {"KEM ciphertext cut", &plain, [](Bytes& b) { b.resize(149 + 1567); },
       "truncated: not enough bytes for KEM ciphertext"},
      {"kem_ct_len one less", &plain, [&](Bytes& b) { set32(b, 145, 1567); },
       "KEM ciphertext digest mismatch"},
      {"KEM ciphertext byte", &plain, [](Bytes& b) { b[149 + 700] ^= 1; },
       "KEM ciphertext digest mismatch"},
      {"digest byte", &plain, [](Bytes& b) { b[81] ^= 1; }, "KEM ciphertext digest mismatch"},
      {"payload cut", &plain, [](Bytes& b) { b.pop_back(); },
       "truncated: not enough bytes for encrypted payload"},
      {"payload only KEM", &plain, [](Bytes& b) { b.resize(149 + 1568); },
       "truncated: not enough bytes for encrypted payload"},
      {"payload_length max", &plain, [&](Bytes& b) { set32(b, 13, 0xFFFFFFFF); },
       "truncated: not enough bytes for encrypted payload"},
      {"trailing bytes", &plain, [](Bytes& b) { b.insert(b.end(), {1, 2, 3}); },
       "unexpected trailing 3 bytes (no CERT/SIGNED flags)"},
      {"payload_length one less", &plain, [&](Bytes& b) { set32(b, 13, kText.size() + 15); },
       "unexpected trailing 1 bytes (no CERT/SIGNED flags)"},
      {"both flags, no tail", &both, [&](Bytes& b) { b.resize(payload_end); },
       "truncated cert/sig tail"},
      {"both flags, 3-byte tail", &both, [&](Bytes& b) { b.resize(payload_end + 3); },
       "truncated cert/sig tail"},
      {"certificate cut", &both, [&](Bytes& b) { b.resize(payload_end + 4 + 3); },
       "truncated certificate in tail"},
      {"certificate length max", &both, [&](Bytes& b) { set32(b, payload_end, 0xFFFFFFFF); },
       "truncated certificate in tail"},
  };
  for (const Malformed& c : cases) expect_refused(c);
}

// Inputs with two defects at once: the check that comes first names the fault.
TEST(ParseContainer, TheFirstFailingCheckWins) {
  Party p(SuiteId::PQ5);
  const Bytes plain = p.seal(Contents{});
  const Bytes both = p.seal(Contents{SuiteId::PQ5, kText, to_bytes("SIG"), to_bytes("CERT")});
  const std::size_t kem_end = 149 + 1568;
  const std::size_t payload_end = kem_end + kText.size() + 16;
  // Taken together, these cases fix the order of checks: overall length, magic, marker, the
  // kem_ct_len bound, KEM ciphertext presence, digest, payload presence, then trailing bytes.
  const Malformed cases[] = {
      {"short and bad magic", &plain, [](Bytes& b) { b.resize(148); b[0] = 'X'; },
       "too short: 148 bytes (minimum 149)"},
      {"bad magic and no marker", &plain, [](Bytes& b) { b[0] = 'X'; b[125] = 'X'; },
       "bad magic bytes"},
      {"no marker and kem_ct_len too large", &plain,
       [&](Bytes& b) { b[125] = 'X'; set32(b, 145, 4097); },
       "QUVC marker missing at offset 0x7d"},
      {"kem_ct_len too large and header only", &plain,
       [&](Bytes& b) { set32(b, 145, 4097); b.resize(149); },
       "kem_ct_len 4097 exceeds maximum 4096"},
      {"KEM ciphertext cut and digest wrong", &plain,
       [](Bytes& b) { b[81] ^= 1; b.resize(kContainerMinLen + 100); },
       "truncated: not enough bytes for KEM ciphertext"},
      {"digest wrong and payload cut", &plain, [&](Bytes& b) { b[81] ^= 1; b.resize(kem_end + 3); },
       "KEM ciphertext digest mismatch"},
      {"digest wrong and trailing bytes", &plain, [](Bytes& b) { b[81] ^= 1; b.push_back(0); },
       "KEM ciphertext digest mismatch"},
      {"payload cut under both flags", &both, [&](Bytes& b) { b.resize(payload_end - 1); },
       "truncated: not enough bytes for encrypted payload"},
      {"payload cut with trailing bytes claimed", &plain,
       [&](Bytes& b) { set32(b, 13, 0xFFFFFFF0); b.push_back(0); },
       "truncated: not enough bytes for encrypted payload"},
  };
  for (const Malformed& c : cases) expect_refused(c);
}

TEST(ParseContainer, EveryTruncationAndExtensionOfATaillessContainerIsRefused) {
  Party p(SuiteId::MtePq5);
  const Bytes c = p.seal(Contents{SuiteId::MtePq5, kText, std::nullopt, std::nullopt, false, true});
  // Every prefix, from empty to one byte short, must be refused. With no flags set, no cut point
  // leaves a container that still parses.
  for (std::size_t n = 0; n < c.size(); ++n) {
    auto r = parse_container(ByteView(c).first(n));
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::MalformedContainer);
  }
  Bytes longer = c;
  longer.push_back(0);
  EXPECT_EQ(parse_container(longer).error().message(),
            "malformed container: unexpected trailing 1 bytes (no CERT/SIGNED flags)");
}

TEST(ParseContainer, TailsThatFitTheirFlags) {
  Party p(SuiteId::PQ5);
  const std::size_t payload_end = 149 + 1568 + kText.size() + 16;
  // SIGNED with the tail removed: an empty signature, and the container still opens.
  Bytes signed_c = p.seal(Contents{SuiteId::PQ5, kText, to_bytes("SIG")});
  signed_c.resize(payload_end);
  auto r = parse_container(signed_c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->signature, Bytes{});
  EXPECT_FALSE(r->certificate);
  EXPECT_TRUE(open_container(*r, p.open_request(SuiteId::PQ5)).ok());
  // CERT alone: the whole tail, possibly empty.
  Bytes cert_c = p.seal(Contents{SuiteId::PQ5, kText, std::nullopt, to_bytes("C")});
  cert_c.resize(payload_end);
  r = parse_container(cert_c);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->certificate, Bytes{});
  // Both: a certificate that takes the whole rest leaves an empty signature.
  Bytes both = p.seal(Contents{SuiteId::PQ5, kText, Bytes{}, to_bytes("CERT")});
  r = parse_container(both);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->certificate, to_bytes("CERT"));
  EXPECT_EQ(r->signature, Bytes{});
  // The largest allowed KEM ciphertext length parses when the bytes are there.
  Bytes big(149 + 4096);
  std::memcpy(big.data(), "QUVAR", 5);
  std::memcpy(big.data() + 125, "QUVC", 4);
  big[145] = 0x00;
  big[146] = 0x00;
  big[147] = 0x10;
  big[148] = 0x00;
  const Digest32 d = detail::sha3_256(ByteView(big).subspan(149));
  std::copy(d.begin(), d.end(), big.begin() + 81);
  r = parse_container(big);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->kem_ct_len, 4096u);
}

// Each header byte changed alone: the structural fields fail parsing with their text, every
// other one the header tag (AuthenticationFailed).
TEST(OpenContainer, EveryTamperedHeaderByteIsRefused) {
  for (SuiteId suite : {SuiteId::PQ5, SuiteId::MtePq5}) {
    Party p(suite);
    const Bytes good = p.seal(Contents{suite, kText, std::nullopt, std::nullopt, true, true});
    for (std::size_t i = 0; i < kHeaderLen + 4; ++i) {
      Bytes b = good;
      b[i] ^= 0x01;
      auto parsed = parse_container(b);
      std::string expect_parse;
      // Magic, digest and marker bytes fail parsing with their own text. The length fields at 13
      // to 16 and from 145 onward also fail parsing. Every other byte, such as the version,
      // profile or nonce, parses and must then fail the header tag.
      if (i < 5) expect_parse = "bad magic bytes";
      else if (i >= 81 && i < 113) expect_parse = "KEM ciphertext digest mismatch";
      else if (i >= 125 && i < 129) expect_parse = "QUVC marker missing at offset 0x7d";
      // A changed length no longer matches the bytes: one of the length or digest texts.
      else if (i >= 145 || (i >= 13 && i < 17)) expect_parse = "?";
      if (!expect_parse.empty()) {
        ASSERT_FALSE(parsed.ok()) << "byte " << i;
        // "?" accepts any parse failure, because a changed length can trip a truncation,
        // trailing-bytes or digest check depending on which bit moved.
        if (expect_parse != "?") {
          EXPECT_EQ(parsed.error().message(), "malformed container: " + expect_parse) << i;
        }
        continue;
      }
      ASSERT_TRUE(parsed.ok()) << "byte " << i << ": " << parsed.error().message();
      auto opened = open_container(*parsed, p.open_request(suite));
      ASSERT_FALSE(opened.ok()) << "byte " << i;
      EXPECT_EQ(opened.error().kind(), CryptoError::Kind::AuthenticationFailed) << "byte " << i;
    }
  }
}

// The tag is made over a header with version and header_profile 1, so those two bytes are not
// covered by it: any other value there is refused rather than opened as if it were 1.
TEST(OpenContainer, VersionOrProfileOtherThanOneNeverOpens) {
  for (SuiteId suite : {SuiteId::PQ3, SuiteId::MtePq5}) {
    Party p(suite);
    const Bytes good = p.seal(Contents{suite, kText, std::nullopt, std::nullopt, true, true});
    // The untouched container opens, so each later failure comes from the changed byte alone.
    ASSERT_TRUE(parse_and_open(good, p.open_request(suite)).ok());
    for (std::size_t offset : {5, 8}) {
      // 0, 2, 0x81 and 0xff all differ from 1, and each must be refused by the tag.
      for (std::uint8_t value : {0x00, 0x02, 0x81, 0xff}) {
        Bytes b = good;
        b[offset] = value;
        auto parsed = parse_container(b);
        ASSERT_TRUE(parsed.ok()) << "the parser does not look at byte " << offset;
        auto opened = open_container(*parsed, p.open_request(suite));
        ASSERT_FALSE(opened.ok()) << "byte " << offset << " = " << int{value};
        EXPECT_EQ(opened.error().message(), "authentication failed");
      }
    }
  }
}

TEST(OpenContainer, TamperedPayloadAndEnvelopeBytesAreRefused) {
  for (SuiteId suite : {SuiteId::PQ3, SuiteId::MtePq5}) {
    Party p(suite);
    const Bytes good = p.seal(Contents{suite, pattern(300), to_bytes("SIG"), std::nullopt, false,
                                   true});
    const std::size_t kem_len = suite == SuiteId::PQ3 ? 1088 : 1568;
    const std::size_t start = 149 + kem_len;
    // The last three bytes are the "SIG" signature tail, so they are left out here and checked
    // separately below.
    const std::size_t end = good.size() - 3;
    for (std::size_t i = start; i < end; ++i) {
      if (suite == SuiteId::MtePq5 && i == start + 8) continue;  // policy id, below
      Bytes b = good;
      // Flipping one bit in every payload or envelope byte must fail authentication, never
      // parsing.
      b[i] ^= 0x40;
      auto parsed = parse_container(b);
      ASSERT_TRUE(parsed.ok()) << i;
      auto opened = open_container(*parsed, p.open_request(suite));
      ASSERT_FALSE(opened.ok()) << "byte " << i;
      EXPECT_EQ(opened.error().kind(), CryptoError::Kind::AuthenticationFailed) << i;
    }
    // The tail is not covered by any tag: a changed signature byte does not stop opening.
    Bytes b = good;
    b[good.size() - 1] ^= 1;
    EXPECT_TRUE(parse_and_open(b, p.open_request(suite)).ok());
  }
}

// The envelope's policy id is informational: opening never reads it, so it is not protected.
TEST(OpenContainer, EnvelopePolicyIdIsNotAuthenticated) {
  Party p(SuiteId::MtePq5);
  Bytes b = p.seal(Contents{SuiteId::MtePq5, kText, std::nullopt, std::nullopt, false, true});
  // Offset 8 within the envelope, which starts right after the 1568-byte KEM ciphertext.
  b[149 + 1568 + 8] = 2;
  auto opened = parse_and_open(b, p.open_request(SuiteId::MtePq5));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->plaintext, kText);
}

TEST(OpenContainer, WrongKeysAndTauAreOneAuthenticationFailure) {
  Party p(SuiteId::MtePq5);
  const Bytes mte = p.seal(Contents{SuiteId::MtePq5, kText, std::nullopt, std::nullopt, false, true});
  Party other(SuiteId::MtePq5, 77);
  const auto other_seed = seq32(0x99);
  const auto other_fp = seq32(0x41);
  const Bytes short_key(100, 1);
  struct Case {
    const char* what;
    std::function<void(OpenRequest&)> change;
  } cases[] = {
      {"other recipient key", [&](OpenRequest& o) { o.kem_secret_key = other.keys.secret_key; }},
      {"secret key of the wrong length", [&](OpenRequest& o) { o.kem_secret_key = short_key; }},
      {"PQ3 decapsulation", [](OpenRequest& o) { o.suite_id = SuiteId::PQ3; }},
      {"no tau", [](OpenRequest& o) { o.tau.reset(); }},
      {"other seed", [&](OpenRequest& o) { o.tau->decoding_seed = View32(other_seed); }},
      {"tau bound to another key", [&](OpenRequest& o) { o.tau->key_fingerprint = View32(other_fp); }},
  };
  auto parsed = parse_container(mte);
  ASSERT_TRUE(parsed.ok());
  // Every change, whether to the key, the suite or tau, yields the same message, so the result
  // does not tell the causes apart.
  for (const auto& c : cases) {
    OpenRequest o = p.open_request(SuiteId::MtePq5);
    c.change(o);
    auto r = open_container(*parsed, o);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message(), "authentication failed") << c.what;
  }
}

TEST(OpenContainer, SwappedEnvelopeSectionsFailDecryption) {
  Party p(SuiteId::MtePq5);
  Bytes b = p.seal(Contents{SuiteId::MtePq5, pattern(200), std::nullopt, std::nullopt, false, true});
  const std::size_t env = 149 + 1568;
  // 216-byte ciphertext in 8 sections of 27; exchange stored sections 0 and 1 with their entries.
  std::swap_ranges(b.begin() + env + 43, b.begin() + env + 79, b.begin() + env + 79);
  // Section data follows the eight entries, 331 bytes into the envelope. The 200 plaintext bytes
  // plus the 16-byte tag make 216 bytes, split into 27-byte sections, and sections 0 and 1 are
  // swapped.
  const std::size_t area = env + 43 + 36 * 8;
  std::swap_ranges(b.begin() + area, b.begin() + area + 27, b.begin() + area + 27);
  auto r = parse_and_open(b, p.open_request(SuiteId::MtePq5));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), CryptoError::Kind::AuthenticationFailed);
}

TEST(OpenContainer, UnknownSuiteIsReportedAfterDecryption) {
  // 0x0300 is not among the known suites, yet sealing succeeds and parsing reports tier 5.
  const auto suite = static_cast<SuiteId>(0x0300);
  Party p(suite);
  const Bytes c = p.seal(Contents{suite, kText, std::nullopt, std::nullopt, false, true});
  auto parsed = parse_container(c);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->security_tier, 5);
  EXPECT_EQ(parsed->payload_length, kText.size() + 16) << "no envelope outside MTE-PQ5";
  auto r = open_container(*parsed, p.open_request(suite));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "unsupported suite id: 0x0300");
}

}  // namespace
}  // namespace quvar::format

namespace quvar::format {
namespace {

// The same road with the real post-quantum provider: real keys, real encapsulation and a real
// embedded signature that still verifies against the opened plaintext.
TEST(ContainerRoundTrip, RealProviderEverySuite) {
  // A provider selection failure stops the test with its message rather than skipping it.
  auto selected = provider::select_provider();
  ASSERT_TRUE(selected.ok()) << selected.error().message();
  const provider::CryptoProvider& pq = **selected;
  const Bytes text = to_bytes("post-quantum round trip");
  for (SuiteId suite : crypto::kAllSuites) {
    auto kem = pq.kem_keypair(suite);
    auto sig = pq.sig_keypair(suite);
    ASSERT_TRUE(kem.ok() && sig.ok());
    auto signature = pq.sig_sign(suite, sig->secret_key, text);
    ASSERT_TRUE(signature.ok());

    SealRequest req;
    req.signature = *signature;
    req.recipient_kem_public_key = kem->public_key;
    req.recipient_fingerprint = kRecipient;
    req.plaintext = text;
    req.provider = &pq;
    req.sender_fingerprint = kSender;
    req.decoding_seed = View32(kSeed);
    req.binding_fingerprint = kRecipient;
    req.section_count = 8;
    req.suite_id = suite;
    auto sealed = seal_container(std::move(req));
    ASSERT_TRUE(sealed.ok()) << sealed.error().message();
    // kem_ct_len is big-endian at 145, so its fourth byte is the low byte: 1088 is 0x0440 and 1568
    // is 0x0620.
    EXPECT_EQ(ByteView(*sealed).subspan(145, 4)[3], suite == SuiteId::PQ3 ? 0x40 : 0x20)
        << "kem_ct_len 1088 / 1568";

    auto parsed = parse_container(*sealed);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    OpenRequest open;
    open.kem_secret_key = kem->secret_key;
    open.provider = &pq;
    open.suite_id = suite;
    // tau pairs the seed and the binding fingerprint used when sealing.
    open.tau = TauKey{View32(kSeed), View32(kRecipient)};
    auto opened = open_container(*parsed, open);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_EQ(opened->plaintext, text);
    ASSERT_TRUE(parsed->signature.has_value());
    // The signature was made over the text before sealing and stored in the tail, and it must
    // verify against the decrypted plaintext.
    EXPECT_TRUE(pq.sig_verify(suite, sig->public_key, opened->plaintext, *parsed->signature)
                    .value());

    // Another recipient's key decapsulates to another secret: the header tag fails.
    auto other = pq.kem_keypair(suite);
    ASSERT_TRUE(other.ok());
    open.kem_secret_key = other->secret_key;
    auto wrong = open_container(*parsed, open);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().kind(), CryptoError::Kind::AuthenticationFailed);
  }
}

}  // namespace
}  // namespace quvar::format
