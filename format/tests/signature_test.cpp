// Detached signatures: making, checking and reading them.
#include <gtest/gtest.h>

#include <string>

#include "record_fixtures.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/format/signature.hpp"
#include "quvar/format/timestamp.hpp"

namespace quvar::format {
namespace {

using namespace testing;

SecretBytes secret(std::uint8_t seed) {
  // Byte i is seed ^ i: seed 3 gives 03 02 01 00 07 06 and so on, so different seeds give
  // different 32-byte keys.
  SecretBytes s(32);
  for (std::size_t i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(seed ^ i);
  return s;
}

Fingerprint fingerprint() {
  Fingerprint::Array f{};
  // The bytes run f0 to ff and then repeat once, so the expected hex is "f0f1…feff" twice, in
  // lower case.
  for (std::size_t i = 0; i < 32; ++i) f[i] = static_cast<std::uint8_t>(0xf0 + (i % 16));
  return Fingerprint(f);
}

TEST(DetachedSignature, RecordFollowsTheSuite) {
  FakeSigner signer;
  const SecretBytes sk = secret(3);
  struct Case {
    crypto::SuiteId suite;
    std::uint16_t id;
    const char* name;
    const char* algorithm;
  };
  // Each suite's id, name and signature algorithm as written into the record; PQ5 and MTE-PQ5
  // share ML-DSA-87 but keep distinct ids.
  const Case cases[] = {
      {crypto::SuiteId::PQ3, 256, "PQ3", "ML-DSA-65"},
      {crypto::SuiteId::PQ5, 257, "PQ5", "ML-DSA-87"},
      {crypto::SuiteId::PQ5Slh, 258, "PQ5-SLH", "SLH-DSA-SHAKE-256s"},
      {crypto::SuiteId::MtePq5, 512, "MTE-PQ5", "ML-DSA-87"},
  };
  for (const Case& c : cases) {
    // The timestamp is taken before and after the call so that created_at can be checked to fall
    // between them.
    std::string before = utc_timestamp_now();
    auto s = sign_detached(as_bytes("message"), sk, fingerprint(), c.suite, std::nullopt, signer);
    std::string after = utc_timestamp_now();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(signer.last_suite, c.suite);
    EXPECT_EQ(s->type, "qsig");
    EXPECT_EQ(s->version, "1.0");
    EXPECT_EQ(s->suite_id, c.id);
    EXPECT_EQ(s->suite_name, c.name);
    EXPECT_EQ(s->algorithm, c.algorithm);
    EXPECT_EQ(s->signer_fingerprint,
              "f0f1f2f3f4f5f6f7f8f9fafbfcfdfefff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    // Comparing as strings orders correctly because the stamp has a fixed 20-character form, such
    // as "2026-01-02T03:04:05Z".
    EXPECT_GE(s->created_at, before);
    EXPECT_LE(s->created_at, after);
    EXPECT_EQ(s->created_at.size(), 20u);
    EXPECT_FALSE(s->context.has_value());
    // The signature is over the message bytes exactly as given.
    auto expected = signer.sig_sign(c.suite, sk, as_bytes("message"));
    EXPECT_EQ(s->signature, base64_encode(*expected));
  }
}

TEST(DetachedSignature, VerifiesAgainstTheMessageOnly) {
  FakeSigner signer;
  const SecretBytes sk = secret(5);
  const Bytes pk = FakeSigner::public_key_of(sk);
  const Bytes msg = to_bytes("the file's bytes");
  auto with_ctx = sign_detached(msg, sk, fingerprint(), crypto::SuiteId::PQ5, "build 7", signer);
  auto without_ctx =
      sign_detached(msg, sk, fingerprint(), crypto::SuiteId::PQ5, std::nullopt, signer);
  ASSERT_TRUE(with_ctx.ok() && without_ctx.ok());
  EXPECT_EQ(with_ctx->context, "build 7");
  // Written, the two differ only in the context member (and the second each was made in, which
  // the clock may have moved on between the two).
  SignatureFile same_time = *without_ctx;
  // created_at is aligned so the two texts can differ only by the context.
  same_time.created_at = with_ctx->created_at;
  std::string a = signature_file_to_json(*with_ctx);
  std::string b = signature_file_to_json(same_time);
  // The context is written between created_at and signature, two spaces in and followed by a
  // comma.
  EXPECT_EQ(a, b.substr(0, b.find("  \"signature\"")) + "  \"context\": \"build 7\",\n" +
                   b.substr(b.find("  \"signature\"")));

  EXPECT_TRUE(*verify_detached(*with_ctx, msg, pk, signer));
  EXPECT_TRUE(*verify_detached(*without_ctx, msg, pk, signer));
  SignatureFile other = *with_ctx;
  other.context = "changed";
  other.signer_fingerprint = std::string(64, '0');
  other.created_at = "garbage";
  other.type = "not-a-qsig";
  other.algorithm = "x";
  other.suite_name = "PQ3";
  // Verification still succeeds with context, fingerprint, timestamp, type, algorithm and suite
  // name all changed, so none of them is part of what is checked.
  EXPECT_TRUE(*verify_detached(other, msg, pk, signer));

  Bytes changed = msg;
  // Flipping one bit of the first byte is enough to make the message fail verification.
  changed[0] ^= 1;
  auto verdict = verify_detached(*with_ctx, changed, pk, signer);
  ASSERT_TRUE(verdict.ok());
  EXPECT_FALSE(*verdict);
  EXPECT_FALSE(*verify_detached(*with_ctx, msg, FakeSigner::public_key_of(secret(6)), signer));
  // The record's suite decides which algorithm verifies.
  other.suite_id = 256;
  ASSERT_TRUE(verify_detached(other, msg, pk, signer).ok());
  EXPECT_EQ(signer.last_suite, crypto::SuiteId::PQ3);
}

TEST(DetachedSignature, ErrorsBeforeAndFromTheProvider) {
  FakeSigner signer;
  const SecretBytes sk = secret(5);
  const Bytes pk = FakeSigner::public_key_of(sk);
  SignatureFile s = *sign_detached(as_bytes("m"), sk, fingerprint(), crypto::SuiteId::PQ5,
                                   std::nullopt, signer);

  SignatureFile unknown = s;
  // 0x0300 is not among the ids mapped in the table above, and the error shows it as four hex
  // digits.
  unknown.suite_id = 0x0300;
  signer.verify_calls = 0;
  auto r = verify_detached(unknown, as_bytes("m"), pk, signer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), CryptoError::Kind::UnsupportedSuite);
  EXPECT_EQ(r.error().message(), "unsupported suite id: 0x0300");
  EXPECT_EQ(signer.verify_calls, 0);  // refused before the provider is asked

  // The Base64 step comes first, whatever the suite.
  SignatureFile bad = unknown;
  // '!' is not a Base64 symbol. The unknown suite is kept, so the decoding error wins over the
  // suite error.
  bad.signature = "ab!d";
  signer.verify_calls = 0;
  r = verify_detached(bad, as_bytes("m"), pk, signer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), CryptoError::Kind::MalformedKey);
  EXPECT_EQ(r.error().message(), "malformed key: bad base64 in signature: Invalid symbol 33, offset 2.");
  EXPECT_EQ(signer.verify_calls, 0);

  // A 5-byte public key is refused by the provider with a length error; the 3-byte secret key
  // below is refused the same way when signing.
  r = verify_detached(s, as_bytes("m"), Bytes(5), signer);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "cryptographic operation failed: invalid signature public key length");

  auto sign = sign_detached(as_bytes("m"), Bytes(3), fingerprint(), crypto::SuiteId::PQ5,
                            std::nullopt, signer);
  ASSERT_FALSE(sign.ok());
  EXPECT_EQ(sign.error().message(),
            "cryptographic operation failed: invalid signature secret key length");
}

TEST(DetachedSignature, TextRoundTrip) {
  FakeSigner signer;
  // A context holding a newline and quotes must survive escaping on the way out and back in.
  auto s = sign_detached(as_bytes("m"), secret(1), fingerprint(), crypto::SuiteId::MtePq5,
                         "line\nbreak \"quoted\"", signer);
  std::string text = signature_file_to_json(*s);
  // The written text ends at the closing brace, with no trailing newline.
  EXPECT_EQ(text.back(), '}');
  auto back = signature_file_from_json(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *s);
  EXPECT_EQ(signature_file_to_json(*back), text);
}

}  // namespace
}  // namespace quvar::format
