// The key and signature routes through the served program: generation, inspection, and
// signatures with each refusal and its message.
#include "playground_crypto_fixture.hpp"

namespace quvar::testing::playground_crypto {
namespace {

TEST_F(PlaygroundCrypto, KeyGenerationWithOnlyASubjectGivesAPq5BundleWithoutOptionalFields) {
  // Sent through exchange() so the raw text can be checked: the reply starts with error null and
  // then fingerprint, in alphabetical key order.
  const HttpReply reply = exchange(port(), "POST", "/api/keys/generate",
                                   R"({"subject":"carol@example.org"})", "application/json");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.rfind(R"({"error":null,"fingerprint":")", 0), 0u);
  const Json r = reply.json();
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r["qtau"].is_null());
  const std::string fp = r["fingerprint"];
  EXPECT_EQ(fp.size(), 64u);
  // The fingerprint is 64 lowercase hexadecimal digits.
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
  const Json qkey = Json::parse(r["qkey"].get<std::string>());
  // Optional fields not asked for are left out of the record, not written as null.
  for (const char* absent : {"display_name", "organization", "expires_at"}) {
    EXPECT_FALSE(qkey.contains(absent)) << absent;
  }
  EXPECT_EQ(qkey["suite_id"], 0x0101);
  EXPECT_EQ(qkey["suite_name"], "PQ5");
  EXPECT_EQ(qkey["key_id"], r["key_id"]);
  EXPECT_EQ(qkey["fingerprint"], fp);
  EXPECT_EQ(qkey["export_policy"], "non_exportable");
  EXPECT_EQ(qkey["key_usage"], Json({"encrypt", "decrypt", "sign", "verify"}));
  // Without KDF options the key is wrapped with memory 65536, time 3 and parallelism 4.
  EXPECT_EQ(qkey["kdf"]["memory_cost"], 65536);
  EXPECT_EQ(qkey["kdf"]["time_cost"], 3);
  EXPECT_EQ(qkey["kdf"]["parallelism"], 4);
  // Pretty-printed with two spaces, as key files are.
  EXPECT_EQ(r["qkey"].get<std::string>().rfind("{\n  \"type\": \"qkey\"", 0), 0u);

  // The empty passphrase wraps it; the public record is bound to its own keys.
  auto key = format::key_file_from_json(r["qkey"].get<std::string>());
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(crypto::unwrap_secret({}, key->kem_secret_encrypted, key->kdf).ok());
  auto pub = format::pub_file_from_json(r["qpub"].get<std::string>());
  ASSERT_TRUE(pub.ok());
  // The public record's fingerprint recomputes to the reported one.
  EXPECT_EQ(format::recompute_identity_fingerprint(*pub), fp);
  EXPECT_FALSE(pub->policy_hash.has_value());
}

TEST_F(PlaygroundCrypto, KeyGenerationTakesNamesExpiryAndAnySuiteName) {
  // before and after bracket the keygen call so created_at can be checked without knowing the
  // exact second.
  const std::uint64_t before = *format::unix_now();
  // The subject is kept untrimmed, an unknown suite "PQ9" gives PQ5, and a null passphrase is
  // accepted.
  const Json r = call("/api/keys/generate", {{"subject", " dave "},
                                             {"name", "Dave"},
                                             {"org", "Example"},
                                             {"suite", "PQ9"},
                                             {"expires_days", 365},
                                             {"passphrase", nullptr}});
  const std::uint64_t after = *format::unix_now();
  ASSERT_EQ(r["ok"], true) << r;
  const Json qkey = Json::parse(r["qkey"].get<std::string>());
  EXPECT_EQ(qkey["subject"], " dave ");
  EXPECT_EQ(qkey["display_name"], "Dave");
  EXPECT_EQ(qkey["organization"], "Example");
  EXPECT_EQ(qkey["suite_name"], "PQ5");
  const auto created = format::parse_utc_timestamp(qkey["created_at"].get<std::string>());
  const auto expires = format::parse_utc_timestamp(qkey["expires_at"].get<std::string>());
  ASSERT_TRUE(created.has_value() && expires.has_value());
  EXPECT_GE(*created, before);
  EXPECT_LE(*created, after);
  // 365 days is 365 × 86400 = 31,536,000 seconds after created_at.
  EXPECT_EQ(*expires, *created + 365 * 86400);
  EXPECT_EQ(Json::parse(r["qpub"].get<std::string>())["expires_at"], qkey["expires_at"]);

  // Suite names ignore case and the hyphen ("Pq5-Slh", "mtepq5"); empty or unknown names give
  // 0x0101. expires_days 0 leaves out expires_at, and only suite 0x0200 returns a datum.
  for (const auto& [suite, expected] : std::vector<std::pair<Json, int>>{{"", 0x0101},
                                                                         {"xyz", 0x0101},
                                                                         {"Pq5-Slh", 0x0102},
                                                                         {"mtepq5", 0x0200},
                                                                         {"pq3", 0x0100}}) {
    const Json g =
        call("/api/keys/generate", {{"subject", "e"}, {"suite", suite}, {"expires_days", 0}});
    ASSERT_EQ(g["ok"], true) << suite;
    const Json k = Json::parse(g["qkey"].get<std::string>());
    EXPECT_EQ(k["suite_id"], expected) << suite;
    EXPECT_FALSE(k.contains("expires_at")) << suite;
    EXPECT_EQ(g["qtau"].is_null(), expected != 0x0200) << suite;
  }
}

TEST_F(PlaygroundCrypto, AnMtePq5BundleComesWithItsTauDatum) {
  const Bundle& mte = bundle("mte-pq5");
  ASSERT_TRUE(mte.qtau.is_string());
  const Json tau = Json::parse(mte.qtau.get<std::string>());
  const Json key = Json::parse(mte.qkey);
  EXPECT_EQ(tau["type"], "qtau");
  EXPECT_EQ(tau["suite_id"], 0x0200);
  EXPECT_EQ(tau["section_count"], 8);
  EXPECT_EQ(tau["policy_label"], "default");
  EXPECT_EQ(tau["key_fingerprint"], mte.fingerprint);
  EXPECT_EQ(tau["created_at"], key["created_at"]);
  EXPECT_FALSE(tau.contains("expires_at"));
  // The datum is wrapped under its own salt, not the key's.
  EXPECT_NE(tau["kdf"]["salt"], key["kdf"]["salt"]);
  auto file = format::tau_file_from_json(mte.qtau.get<std::string>());
  ASSERT_TRUE(file.ok());
  // The datum unwraps with "pw", and its secret JSON carries a 32-byte decoding seed.
  auto secret = crypto::unwrap_secret(as_bytes("pw"), file->tau_encrypted, file->kdf);
  ASSERT_TRUE(secret.ok());
  auto parsed = format::tau_secret_from_json(as_text(secret->view()));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(base64_decode(parsed->decoding_seed)->size(), 32u);
}

// Two keygens with the same subject and passphrase must differ in key id, fingerprint and KDF
// salt.
TEST_F(PlaygroundCrypto, TwoBundlesForTheSameSubjectShareNothing) {
  const Json a = call("/api/keys/generate", {{"subject", "same"}, {"passphrase", "p"}});
  const Json b = call("/api/keys/generate", {{"subject", "same"}, {"passphrase", "p"}});
  EXPECT_NE(a["key_id"], b["key_id"]);
  EXPECT_NE(a["fingerprint"], b["fingerprint"]);
  EXPECT_NE(Json::parse(a["qkey"].get<std::string>())["kdf"]["salt"],
            Json::parse(b["qkey"].get<std::string>())["kdf"]["salt"]);
}

TEST_F(PlaygroundCrypto, KeyInspectionSummarisesEitherRecord) {
  const Bundle& alice = bundle("pq5");
  // Whitespace around the record is trimmed before parsing.
  const Json priv = call("/api/keys/inspect", {{"key_json", "\n  " + alice.qkey + "\t\n"}});
  EXPECT_EQ(priv["ok"], true);
  EXPECT_EQ(priv["key_type"], "qkey");
  EXPECT_EQ(priv["type"], "qkey");
  EXPECT_EQ(priv["suite_id"], 257);
  EXPECT_EQ(priv["suite_name"], "PQ5");
  EXPECT_EQ(priv["subject"], "alice@example.org");
  EXPECT_EQ(priv["fingerprint"], alice.fingerprint);
  EXPECT_EQ(priv["key_id"], alice.key_id);
  EXPECT_TRUE(priv["display_name"].is_null());
  EXPECT_TRUE(priv["expires_at"].is_null());
  EXPECT_EQ(priv["key_usage"], Json({"encrypt", "decrypt", "sign", "verify"}));
  EXPECT_EQ(priv["export_policy"], "NonExportable");
  EXPECT_EQ(priv["hardware_bound"], false);
  EXPECT_EQ(priv["kdf_algorithm"], "argon2id");
  EXPECT_EQ(priv["kdf_memory_cost"], 65536);
  EXPECT_EQ(priv["kdf_time_cost"], 3);
  EXPECT_EQ(priv["kdf_parallelism"], 4);
  // 20 fields for a private key and 14 for a public one, so an added field, above all a secret
  // one, fails the count.
  EXPECT_EQ(priv.size(), 20u);
  // Nothing secret or wrapped is shown.
  for (const char* hidden : {"kdf", "kem_secret_encrypted", "kem_public_key", "salt"}) {
    EXPECT_FALSE(priv.contains(hidden)) << hidden;
  }

  const Json pub = call("/api/keys/inspect", {{"key_json", alice.qpub}});
  EXPECT_EQ(pub["key_type"], "qpub");
  EXPECT_EQ(pub.size(), 14u);
  EXPECT_FALSE(pub.contains("kdf_algorithm"));

  // The record's fields decide, not its "type"; usage names it does not know are dropped.
  Json as_pub = Json::parse(alice.qkey);
  as_pub["type"] = "qpub";
  as_pub["key_usage"] = {"verify", "bogus", "encrypt"};
  const Json relabelled = call("/api/keys/inspect", {{"key_json", as_pub.dump()}});
  EXPECT_EQ(relabelled["key_type"], "qkey");
  EXPECT_EQ(relabelled["type"], "qpub");
  // Unknown usage names are dropped and the rest come back in a fixed order: verify, bogus,
  // encrypt becomes encrypt, verify.
  EXPECT_EQ(relabelled["key_usage"], Json({"encrypt", "verify"}));
  Json no_kdf = Json::parse(alice.qkey);
  // Without its kdf block a private record counts as public.
  no_kdf.erase("kdf");
  EXPECT_EQ(call("/api/keys/inspect", {{"key_json", no_kdf.dump()}})["key_type"], "qpub");

  // Each unparseable input gets the same exact reply, checked as a whole object.
  for (const std::string bad : {"{}", "not json", "", "[]"}) {
    EXPECT_EQ(call("/api/keys/inspect", {{"key_json", bad}}),
              Json({{"error", "Failed to parse key JSON as QKeyFile or QPubFile"}, {"ok", false}}))
        << bad;
  }
}

TEST_F(PlaygroundCrypto, KeyInspectionRefusesARecordWhoseKeysDoNotGiveItsFingerprint) {
  const Bundle& alice = bundle("pq5");
  const Json bobs_kem_key = Json::parse(bundle("bob").qpub)["kem_public_key"];
  const Json mismatch = {{"error",
                          "fingerprint mismatch in key_json: its keys and identity do not give the "
                          "stored fingerprint (altered or swapped key?)"},
                         {"ok", false}};
  // Three of the four cases share the same mismatch reply; only a fingerprint that is not 64 hex
  // digits gets its own message.
  const struct {
    std::string name, key_json;
    Json answer;
  } cases[] = {
      {"private key with another holder's KEM key",
       edited(alice.qkey, "kem_public_key", bobs_kem_key), mismatch},
      {"public key with another holder's KEM key",
       edited(alice.qpub, "kem_public_key", bobs_kem_key), mismatch},
      {"public key under another subject", edited(alice.qpub, "subject", "bob@example.org"),
       mismatch},
      {"fingerprint not hexadecimal",
       edited(alice.qkey, "fingerprint", "abc"),
       {{"error", "the fingerprint of key_json is not 64 hexadecimal digits"}, {"ok", false}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("/api/keys/inspect", {{"key_json", c.key_json}}), c.answer) << c.name;
  }

  // The digits' case is not part of the fingerprint.
  std::string upper = alice.fingerprint;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Json shown =
      call("/api/keys/inspect", {{"key_json", edited(alice.qpub, "fingerprint", upper)}});
  EXPECT_EQ(shown["ok"], true) << shown;
  EXPECT_EQ(shown["fingerprint"], upper);
}

TEST_F(PlaygroundCrypto, SignaturesVerifyAndTheirRefusalsNameTheirCause) {
  const Bundle& alice = bundle("pq5");
  const Bundle& bob = bundle("bob");
  // Signs the three bytes that AAEC decodes to.
  const Json s =
      call("/api/sign", {{"data_b64", "AAEC"}, {"sign_key", alice.qkey}, {"passphrase", "pw"}});
  ASSERT_EQ(s["ok"], true) << s;
  const std::string sig = s["signature_b64"];
  EXPECT_EQ(s["signature_armored"].get<std::string>().rfind("-----BEGIN QUVAR SIGNATURE-----\n", 0),
            0u);
  // Verification defaults to the same data and Alice's public record; extras override them.
  const auto verify = [&](Json extra) {
    Json body = {{"data_b64", "AAEC"}, {"verify_qpub", alice.qpub}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    return call("/api/verify", body);
  };
  const Json valid = {{"error", nullptr}, {"ok", true}, {"valid", true}};
  EXPECT_EQ(verify({{"signature_b64", sig}}), valid);
  EXPECT_EQ(verify({{"signature_armored", s["signature_armored"]}}), valid);
  // The Base64 signature wins; the armor "ignored" is never read.
  EXPECT_EQ(verify({{"signature_b64", sig}, {"signature_armored", "ignored"}}), valid);
  // A private key record serves as the verifying key because it carries the public fields.
  EXPECT_EQ(verify({{"signature_b64", sig}, {"verify_qpub", alice.qkey}}), valid);
  // Signature bytes armored under the message label still verify.
  const std::string as_message =
      call("/api/armor", {{"data_b64", sig}, {"armor_type", "message"}})["armored"];
  EXPECT_EQ(verify({{"signature_armored", as_message}}), valid);
  // For a PQ5 key, "auto", "", an unknown name and "PQ5" all verify.
  for (const Json suite : {"auto", "", "nonsense", "PQ5"}) {
    EXPECT_EQ(verify({{"signature_b64", sig}, {"suite", suite}}), valid) << suite;
  }
  // Changed data gives valid false with ok true: a bad signature is an answer, not an error.
  EXPECT_EQ(verify({{"signature_b64", sig}, {"data_b64", "AAED"}}),
            Json({{"error", nullptr}, {"ok", true}, {"valid", false}}));
  EXPECT_EQ(verify({{"signature_b64", sig}, {"verify_qpub", bob.qpub}})["valid"], false);
  // Empty data can be signed, and its signature verifies.
  const Json empty =
      call("/api/sign", {{"data_b64", ""}, {"sign_key", alice.qkey}, {"passphrase", "pw"}});
  EXPECT_EQ(verify({{"data_b64", ""}, {"signature_b64", empty["signature_b64"]}})["valid"], true);

  struct Case {
    std::string name, route;
    Json body;
    std::string error;  // a prefix
  };
  // A missing passphrase gets the same "Bad passphrase" as a wrong one; "AAE" and "!" are not
  // Base64, and editing organization changes what the fingerprint covers.
  const std::vector<Case> cases = {
      {"sign: data with a line feed",
       "/api/sign",
       {{"data_b64", "AAEC\n"}, {"sign_key", alice.qkey}},
       "Invalid base64 data: "},
      {"sign: key not a record",
       "/api/sign",
       {{"data_b64", "AAEC"}, {"sign_key", "{}"}},
       "Invalid sign_key JSON: "},
      {"sign: wrong passphrase",
       "/api/sign",
       {{"data_b64", "AAEC"}, {"sign_key", alice.qkey}, {"passphrase", "no"}},
       "Bad passphrase"},
      {"sign: missing passphrase",
       "/api/sign",
       {{"data_b64", "AAEC"}, {"sign_key", alice.qkey}},
       "Bad passphrase"},
      {"sign: suite that does not fit the key",
       "/api/sign",
       {{"data_b64", "AAEC"}, {"sign_key", alice.qkey}, {"passphrase", "pw"}, {"suite", "pq3"}},
       "Signing failed: cryptographic operation failed: "},
      {"verify: data not Base64",
       "/api/verify",
       {{"data_b64", "AAE"}, {"signature_b64", sig}, {"verify_qpub", alice.qpub}},
       "Invalid data base64: "},
      {"verify: signature not Base64",
       "/api/verify",
       {{"data_b64", "AAEC"}, {"signature_b64", "!"}, {"verify_qpub", alice.qpub}},
       "Invalid signature base64: "},
      {"verify: armor unreadable",
       "/api/verify",
       {{"data_b64", "AAEC"}, {"signature_armored", "x"}, {"verify_qpub", alice.qpub}},
       "Dearmor failed: malformed key: missing BEGIN armor line"},
      {"verify: no signature",
       "/api/verify",
       {{"data_b64", "AAEC"}, {"verify_qpub", alice.qpub}},
       "Provide signature_b64 or signature_armored"},
      {"verify: key not a record",
       "/api/verify",
       {{"data_b64", "AAEC"}, {"signature_b64", sig}, {"verify_qpub", "1"}},
       "Invalid verify_qpub JSON: "},
      {"verify: public key not Base64",
       "/api/verify",
       {{"data_b64", "AAEC"},
        {"signature_b64", sig},
        {"verify_qpub", edited(alice.qpub, "sig_public_key", "A")}},
       "Invalid sig public key in qpub: "},
      {"verify: record of other keys",
       "/api/verify",
       {{"data_b64", "AAEC"},
        {"signature_b64", sig},
        {"verify_qpub", edited(alice.qpub, "organization", "X")}},
       "Invalid verify_qpub: fingerprint mismatch in verify_qpub: "},
      {"verify: suite that does not fit the key",
       "/api/verify",
       {{"data_b64", "AAEC"},
        {"signature_b64", sig},
        {"verify_qpub", alice.qpub},
        {"suite", "pq3"}},
       "Verify error: cryptographic operation failed: "},
  };
  // Every refusal is HTTP 200 with ok false; sign refusals null both signature forms and verify
  // refusals leave valid null.
  for (const Case& c : cases) {
    const HttpReply reply = exchange(port(), "POST", c.route, c.body.dump(), "application/json");
    ASSERT_EQ(reply.status, 200) << c.name;
    const Json r = reply.json();
    EXPECT_EQ(r["ok"], false) << c.name;
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.error, 0), 0u) << c.name << ": " << r["error"];
    if (c.route == "/api/sign") {
      EXPECT_TRUE(r["signature_b64"].is_null() && r["signature_armored"].is_null()) << c.name;
    } else {
      EXPECT_TRUE(r["valid"].is_null()) << c.name;
    }
  }
}

}  // namespace
}  // namespace quvar::testing::playground_crypto
