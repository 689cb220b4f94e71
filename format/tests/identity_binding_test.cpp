// A public key record's stored fingerprint against the one its keys and identity give.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/format/key_files.hpp"

namespace quvar::format {
namespace {

// Builds a record whose stored fingerprint is computed from the same subject, display name,
// organization (left unset), suite and raw key bytes, so the binding holds as made. The suite_id
// parameter lets a case rebuild the whole record under another suite number.
QPubFile bound_record(std::uint16_t suite_id = 0x0101) {
  QPubFile p;
  p.suite_id = suite_id;
  p.subject = "bob@example.org";
  p.display_name = "Bob";
  p.kem_public_key = base64_encode(as_bytes("bob's KEM key"));
  p.sig_public_key = base64_encode(as_bytes("bob's signature key"));
  // The fingerprint is taken over the key bytes before Base64 encoding. A record whose key text is
  // not valid Base64 therefore fails to match.
  p.fingerprint = hex_encode(crypto::identity_fingerprint(
      {p.subject, p.display_name, p.organization}, static_cast<crypto::SuiteId>(suite_id),
      as_bytes("bob's KEM key"), as_bytes("bob's signature key")));
  return p;
}

// Each case applies one change to a fresh record, and matches says whether
// identity_fingerprint_matches must still hold. Setting organization to an empty string counts as
// a change from absent, so the presence of a field is bound as well as its content.
TEST(IdentityBinding, HoldsOnlyWhenKeysAndIdentityGiveTheStoredFingerprint) {
  const std::string other_key = base64_encode(as_bytes("mallory's key"));
  const struct {
    const char* name;
    std::function<void(QPubFile&)> change;
    bool matches;
  } cases[] = {
      {"as made", [](QPubFile&) {}, true},
      {"stored digits in upper case",
       [](QPubFile& p) {
         // Upper-casing every hex digit still matches, so the stored fingerprint's hex digits are
         // compared without regard to case.
         for (char& c : p.fingerprint) c = static_cast<char>(std::toupper(c));
       },
       true},
      {"an unknown suite number still recomputes", [](QPubFile& p) { p = bound_record(0x0999); },
       true},
      {"KEM key swapped", [&](QPubFile& p) { p.kem_public_key = other_key; }, false},
      {"signature key swapped", [&](QPubFile& p) { p.sig_public_key = other_key; }, false},
      {"the two keys exchanged", [](QPubFile& p) { std::swap(p.kem_public_key, p.sig_public_key); },
       false},
      {"subject changed", [](QPubFile& p) { p.subject = "mallory@example.org"; }, false},
      {"display name dropped", [](QPubFile& p) { p.display_name.reset(); }, false},
      {"organization added", [](QPubFile& p) { p.organization = ""; }, false},
      {"suite changed", [](QPubFile& p) { p.suite_id = 0x0102; }, false},
      {"key not Base64", [](QPubFile& p) { p.kem_public_key = "not base64!"; }, false},
      {"stored fingerprint cut short", [](QPubFile& p) { p.fingerprint.resize(62); }, false},
      {"stored fingerprint not hex", [](QPubFile& p) { p.fingerprint[0] = 'g'; }, false},
      {"stored fingerprint empty", [](QPubFile& p) { p.fingerprint.clear(); }, false},
  };
  // A fresh record per case keeps the changes from accumulating.
  for (const auto& c : cases) {
    QPubFile p = bound_record();
    c.change(p);
    EXPECT_EQ(identity_fingerprint_matches(p), c.matches) << c.name;
  }
}

// A key file carrying the same public fields passes both directly and through public_key_of.
// Copying the KEM key into the signature slot must then break the match.
TEST(IdentityBinding, APrivateKeyFileIsJudgedByItsPublicHalf) {
  const QPubFile pub = bound_record();
  QKeyFile key;
  key.suite_id = pub.suite_id;
  key.subject = pub.subject;
  key.display_name = pub.display_name;
  key.kem_public_key = pub.kem_public_key;
  key.sig_public_key = pub.sig_public_key;
  key.fingerprint = pub.fingerprint;
  EXPECT_TRUE(identity_fingerprint_matches(key));
  EXPECT_TRUE(identity_fingerprint_matches(public_key_of(key)));
  key.sig_public_key = pub.kem_public_key;
  EXPECT_FALSE(identity_fingerprint_matches(key));
}

// The refusal text embeds the given source path verbatim.
TEST(IdentityBinding, TheRefusalNamesItsSourceAndSaysFingerprint) {
  EXPECT_EQ(identity_fingerprint_mismatch("keys/bob.qpub"),
            "fingerprint mismatch in keys/bob.qpub: its keys and identity do not give the stored "
            "fingerprint (altered or swapped key?)");
}

}  // namespace
}  // namespace quvar::format
