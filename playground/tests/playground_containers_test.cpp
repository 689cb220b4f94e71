// The encryption, decryption and container inspection routes through the served program: round
// trips for every suite, and each refusal with its message.
#include "playground_crypto_fixture.hpp"

namespace quvar::testing::playground_crypto {
namespace {

// Four suites times signed and unsigned gives eight round trips, each opened from both Base64 and
// armor.
TEST_F(PlaygroundCrypto, EverySuiteRoundTripsSignedAndUnsigned) {
  for (const std::string& suite : kSuites) {
    const Bundle& b = bundle(suite);
    for (const bool sign : {false, true}) {
      const std::string what = suite + (sign ? " signed" : " unsigned");
      // The non-ASCII text checks that UTF-8 plaintext survives the round trip unchanged.
      Json extra = {{"plaintext", "Grüße, " + what}};
      if (sign) extra.update({{"sign_key", b.qkey}, {"sign_passphrase", "pw"}});
      // Only the MTE-PQ5 bundle has a datum; its passphrase is "pw", like the key's.
      if (!b.qtau.is_null()) extra.update({{"tau_json", b.qtau}, {"tau_passphrase", "pw"}});
      const Json sealed = encrypt(b, extra);
      ASSERT_EQ(sealed["ok"], true) << what << ": " << sealed;
      EXPECT_EQ(sealed["suite"], kDisplay.at(suite)) << what;
      EXPECT_EQ(sealed["signed"], sign) << what;
      EXPECT_TRUE(sealed["error"].is_null());
      const std::string armored = sealed["ciphertext_armored"];
      // rfind with start 0 only matches at position 0, so this is a prefix test.
      EXPECT_EQ(armored.rfind("-----BEGIN QUVAR MESSAGE-----\n", 0), 0u);
      EXPECT_EQ(base64_decode(sealed["ciphertext_b64"].get<std::string>()).ok(), true);

      Json open = {{"verify_sender_qpub", b.qpub}};
      if (!b.qtau.is_null()) open["tau_json"] = b.qtau;  // same passphrase as the key
      // The same sealed container is opened once per form, starting each time from the shared
      // request in open.
      for (const char* form : {"ciphertext_b64", "ciphertext_armored"}) {
        Json with = open;
        with[form] = std::string(form) == "ciphertext_b64" ? sealed["ciphertext_b64"]
                                                           : sealed["ciphertext_armored"];
        const Json opened = decrypt(b, with);
        ASSERT_EQ(opened["ok"], true) << what << " " << form << ": " << opened;
        EXPECT_EQ(opened["plaintext"], "Grüße, " + what);
        EXPECT_EQ(opened["suite"], kDisplay.at(suite));
        EXPECT_EQ(opened["signed"], sign);
        if (sign) {
          EXPECT_EQ(opened["signature_valid"], true) << what;
        } else {
          // Unsigned containers give a null signature_valid even though a sender record was sent.
          EXPECT_TRUE(opened["signature_valid"].is_null()) << what;
        }
      }
    }
  }
}

TEST_F(PlaygroundCrypto, EncryptionRefusalsNameTheirCause) {
  const Bundle& alice = bundle("pq5");
  const Bundle& carol = bundle("pq3");
  const Bundle& mte = bundle("mte-pq5");
  // Bob's KEM key, spliced into Alice's record below, makes a record whose fingerprint no longer
  // fits its keys.
  const Json bobs_kem_key = Json::parse(bundle("bob").qpub)["kem_public_key"];
  struct Case {
    std::string name;
    const Bundle* to;
    Json extra;
    std::string error;  // a prefix
  };
  // Refusal causes are checked by prefix; nullptr values replace defaults, so "no plaintext" sends
  // plaintext as null. A missing signing passphrase gets the same message as a wrong one, and a
  // whitespace-only datum counts as none.
  const std::vector<Case> cases = {
      {"recipient not a record",
       &alice,
       {{"recipient_qpub", "{}"}},
       "Invalid recipient qpub: missing field"},
      {"recipient KEM key not Base64",
       &alice,
       {{"recipient_qpub", edited(alice.qpub, "kem_public_key", "AAA")}},
       "Invalid KEM public key in qpub: "},
      {"recipient fingerprint not hexadecimal",
       &alice,
       {{"recipient_qpub", edited(alice.qpub, "fingerprint", "abc")}},
       "Invalid recipient qpub: the fingerprint of recipient_qpub is not 64 hexadecimal digits"},
      {"recipient fingerprint of other keys",
       &alice,
       {{"recipient_qpub", edited(alice.qpub, "subject", "mallory@example.org")}},
       "Invalid recipient qpub: fingerprint mismatch in recipient_qpub: its keys and identity do "
       "not give the stored fingerprint"},
      {"recipient record with another holder's KEM key",
       &alice,
       {{"recipient_qpub", edited(alice.qpub, "kem_public_key", bobs_kem_key)}},
       "Invalid recipient qpub: fingerprint mismatch in recipient_qpub: "},
      {"file data not Base64", &alice, {{"plaintext_b64", "AAA"}}, "Invalid base64 file data: "},
      {"file data with a line break inside",
       &alice,
       {{"plaintext_b64", "AA\nAA"}},
       "Invalid base64 file data: "},
      {"no plaintext", &alice, {{"plaintext", nullptr}}, "No plaintext or file provided"},
      {"signing key not a record", &alice, {{"sign_key", "{"}}, "Invalid sign_key JSON: "},
      {"signing key of other keys",
       &alice,
       {{"sign_key", edited(alice.qkey, "display_name", "Eve")}, {"sign_passphrase", "pw"}},
       "Invalid sign_key: fingerprint mismatch in sign_key: "},
      {"signing passphrase wrong",
       &alice,
       {{"sign_key", alice.qkey}, {"sign_passphrase", "no"}},
       "Bad passphrase for signing key"},
      {"signing passphrase missing",
       &alice,
       {{"sign_key", alice.qkey}},
       "Bad passphrase for signing key"},
      {"PQ3 signing key for a PQ5 container",
       &alice,
       {{"sign_key", carol.qkey}, {"sign_passphrase", "pw"}},
       "Signing failed: cryptographic operation failed: invalid signature secret key length"},
      {"MTE-PQ5 without a datum", &mte, {}, "MTE-PQ5 encryption requires a τ datum (.qtau JSON)"},
      {"MTE-PQ5 with a blank datum",
       &mte,
       {{"tau_json", "   "}},
       "MTE-PQ5 encryption requires a τ datum (.qtau JSON)"},
      {"datum not a record", &mte, {{"tau_json", "{\"type\":\"qtau\"}"}}, "Invalid τ datum JSON: "},
      {"datum passphrase missing",
       &mte,
       {{"tau_json", mte.qtau}},
       "τ datum passphrase incorrect or datum corrupted"},
      {"datum passphrase of the signing key is not used",
       &mte,
       {{"tau_json", mte.qtau}, {"sign_key", mte.qkey}, {"sign_passphrase", "pw"}},
       "τ datum passphrase incorrect or datum corrupted"},
      {"suite that does not fit the recipient key",
       &alice,
       {{"suite", "pq3"}},
       "Encryption failed: cryptographic operation failed: invalid KEM public key length"},
  };
  // The body is built as encrypt() builds it, but sent through exchange() so the raw status and
  // text can be checked.
  for (const Case& c : cases) {
    const HttpReply reply = exchange(
        port(), "POST", "/api/encrypt/text",
        [&] {
          Json body = {{"plaintext", "hello"}, {"recipient_qpub", c.to->qpub}};
          for (auto& [k, v] : c.extra.items()) body[k] = v;
          return body.dump();
        }(),
        "application/json");
    // Refusals are still HTTP 200; failure is carried by ok false.
    ASSERT_EQ(reply.status, 200) << c.name;
    const Json r = reply.json();
    EXPECT_EQ(r["ok"], false) << c.name;
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.error, 0), 0u) << c.name << ": " << r["error"];
    // The raw text must start with both ciphertext fields null in alphabetical key order, so a
    // refusal never leaks a partial container.
    EXPECT_EQ(reply.body.rfind(R"({"ciphertext_armored":null,"ciphertext_b64":null,"error":")", 0),
              0u)
        << c.name;
    // The tail after the error text fixes ok false, signed false and suite null in that order.
    EXPECT_NE(reply.body.find(R"(","ok":false,"signed":false,"suite":null})"), std::string::npos)
        << c.name;
  }
}

TEST_F(PlaygroundCrypto, EncryptionChoosesItsInputAndSuite) {
  const Bundle& alice = bundle("pq5");
  const Bundle& slh = bundle("pq5-slh");
  const Bundle& carol = bundle("pq3");
  // plaintext_b64 wins and is trimmed; plaintext is not looked at.
  Json r = encrypt(alice, {{"plaintext", "ignored"}, {"plaintext_b64", " AAEC\n"}});
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(decrypt(alice, {{"ciphertext_b64", r["ciphertext_b64"]}})["plaintext"],
            std::string("\0\1\2", 3));
  // An empty plaintext_b64 still counts as given and seals an empty plaintext rather than giving
  // "No plaintext or file provided".
  r = encrypt(alice, {{"plaintext_b64", ""}});
  EXPECT_EQ(decrypt(alice, {{"ciphertext_b64", r["ciphertext_b64"]}})["plaintext"], "");

  struct Case {
    const Bundle* to;
    Json suite;
    std::string expected;
  };
  // "auto", "" and null take the recipient key's suite; "AUTO" and unknown names give PQ5;
  // "pq5slh" gives PQ5-SLH even to a PQ5 key.
  const std::vector<Case> cases = {
      {&carol, "auto", "PQ3"},       {&carol, "", "PQ3"},   {&carol, nullptr, "PQ3"},
      {&slh, "auto", "PQ5-SLH"},     {&slh, "AUTO", "PQ5"}, {&slh, "whatever", "PQ5"},
      {&alice, "pq5slh", "PQ5-SLH"},
  };
  for (const Case& c : cases) {
    const Json sealed = encrypt(*c.to, {{"suite", c.suite}});
    EXPECT_EQ(sealed["suite"], c.expected) << c.suite << " " << sealed;
  }
  // A datum given for another suite is not read at all.
  EXPECT_EQ(encrypt(alice, {{"tau_json", "not json"}})["suite"], "PQ5");
  // The record of a private key carries every public field: it is a recipient too.
  EXPECT_EQ(encrypt(alice, {{"recipient_qpub", alice.qkey}})["ok"], true);
  // A recipient of a suite this program does not know gets PQ5 when its fingerprint is its own.
  format::QPubFile odd = *format::pub_file_from_json(alice.qpub);
  // The suite id is changed and the fingerprint recomputed over it, so the record passes the
  // fingerprint check and only the unknown suite is tested.
  odd.suite_id = 0x0999;
  odd.fingerprint = hex_encode(crypto::identity_fingerprint(
      {odd.subject, odd.display_name, odd.organization}, static_cast<crypto::SuiteId>(0x0999),
      *base64_decode(odd.kem_public_key), *base64_decode(odd.sig_public_key)));
  EXPECT_EQ(encrypt(alice, {{"recipient_qpub", format::pub_file_to_json(odd)}})["suite"], "PQ5");
}

TEST_F(PlaygroundCrypto, DecryptionRefusalsNameTheirCause) {
  const Bundle& alice = bundle("pq5");
  const Bundle& bob = bundle("bob");
  const Bundle& mte = bundle("mte-pq5");
  // A plain "hello" container to Alice, reused by several refusal cases.
  const Json sealed = encrypt(alice);
  const Json mte_sealed = encrypt(mte, {{"tau_json", mte.qtau}, {"tau_passphrase", "pw"}});
  // Public-key armor over the three bytes AAEC, used to show that armor under the wrong label
  // dearmors but fails as a container.
  const std::string pub_armor =
      call("/api/armor", {{"data_b64", "AAEC"}, {"armor_type", "public-key"}})["armored"];
  Json bad_fp_tau = Json::parse(mte.qtau.get<std::string>());
  // "zz" is not hexadecimal, so the datum's key fingerprint cannot be read.
  bad_fp_tau["key_fingerprint"] = "zz";
  Json bad_suite_key = Json::parse(alice.qkey);
  bad_suite_key["suite_id"] = 0x0999;
  struct Case {
    std::string name;
    const Bundle* with;
    Json extra;
    std::string error;  // a prefix
  };
  // "wrong passphrase before a damaged container" shows the key is unwrapped before the container
  // is parsed: AAEC is no container, yet the passphrase error comes first. An empty tau_passphrase
  // counts as given and does not fall back to the key's "pw".
  const std::vector<Case> cases = {
      {"Base64 with a line feed",
       &alice,
       {{"ciphertext_b64", sealed["ciphertext_b64"].get<std::string>() + "\n"}},
       "Invalid base64 ciphertext: "},
      {"armor unreadable",
       &alice,
       {{"ciphertext_armored", "nothing"}},
       "Failed to dearmor: malformed key: missing BEGIN armor line"},
      {"no container", &alice, {}, "Provide ciphertext_b64 or ciphertext_armored"},
      {"key not a record",
       &alice,
       {{"ciphertext_b64", sealed["ciphertext_b64"]}, {"recipient_qkey", "[]"}},
       "Invalid recipient_qkey: "},
      {"wrong passphrase before a damaged container",
       &alice,
       {{"ciphertext_b64", "AAEC"}, {"passphrase", "no"}},
       "Bad passphrase or corrupted key"},
      {"missing passphrase",
       &alice,
       {{"ciphertext_b64", sealed["ciphertext_b64"]}, {"passphrase", nullptr}},
       "Bad passphrase or corrupted key"},
      {"unknown key suite",
       &alice,
       {{"ciphertext_b64", sealed["ciphertext_b64"]}, {"recipient_qkey", bad_suite_key.dump()}},
       "Unsupported suite id: 0x0999"},
      {"public key armor as container",
       &alice,
       {{"ciphertext_armored", pub_armor}},
       "Container parse failed: malformed container: "},
      {"another recipient",
       &bob,
       {{"ciphertext_b64", sealed["ciphertext_b64"]}},
       "Decryption failed: authentication failed"},
      {"MTE-PQ5 container without a datum",
       &mte,
       {{"ciphertext_b64", mte_sealed["ciphertext_b64"]}},
       "MTE-PQ5 container requires a τ datum (.qtau JSON)"},
      {"blank datum",
       &mte,
       {{"ciphertext_b64", mte_sealed["ciphertext_b64"]}, {"tau_json", " \n"}},
       "MTE-PQ5 container requires a τ datum (.qtau JSON)"},
      {"datum not a record",
       &mte,
       {{"ciphertext_b64", mte_sealed["ciphertext_b64"]}, {"tau_json", "{}"}},
       "Invalid τ datum JSON: "},
      {"empty datum passphrase does not fall back",
       &mte,
       {{"ciphertext_b64", mte_sealed["ciphertext_b64"]},
        {"tau_json", mte.qtau},
        {"tau_passphrase", ""}},
       "τ datum passphrase incorrect or datum corrupted"},
      {"datum key fingerprint not hexadecimal",
       &mte,
       {{"ciphertext_b64", mte_sealed["ciphertext_b64"]}, {"tau_json", bad_fp_tau.dump()}},
       "τ datum has invalid key fingerprint"},
      // Whether a datum is needed is the container's matter, not the key's.
      {"PQ5 key and an MTE-PQ5 container",
       &alice,
       {{"ciphertext_b64", encrypt(alice, {{"suite", "mte-pq5"},
                                           {"tau_json", mte.qtau},
                                           {"tau_passphrase", "pw"}})["ciphertext_b64"]}},
       "MTE-PQ5 container requires a τ datum (.qtau JSON)"},
  };
  for (const Case& c : cases) {
    // Starts from the bundle's private key and passphrase as decrypt() does, then applies the
    // case's overrides.
    Json body = {{"recipient_qkey", c.with->qkey}, {"passphrase", c.with->passphrase}};
    for (auto& [k, v] : c.extra.items()) body[k] = v;
    const HttpReply reply =
        exchange(port(), "POST", "/api/decrypt/text", body.dump(), "application/json");
    ASSERT_EQ(reply.status, 200) << c.name;
    const Json r = reply.json();
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.error, 0), 0u) << c.name << ": " << r["error"];
    // Every refusal leaves plaintext and signature_valid null, signed false and suite null.
    EXPECT_NE(
        reply.body.find(
            R"(","ok":false,"plaintext":null,"signature_valid":null,"signed":false,"suite":null})"),
        std::string::npos)
        << c.name;
  }
}

TEST_F(PlaygroundCrypto, DecryptionAnswersWhatTheContainerHolds) {
  const Bundle& alice = bundle("pq5");
  const Bundle& bob = bundle("bob");
  const Bundle& mte = bundle("mte-pq5");
  // Base64 wins over armor.
  const Json sealed = encrypt(alice);
  // When both forms are sent, the Base64 is used and the armor "x" is never read.
  EXPECT_EQ(decrypt(alice, {{"ciphertext_b64", sealed["ciphertext_b64"]},
                            {"ciphertext_armored", "x"}})["ok"],
            true);
  // Bytes that are not UTF-8 come back as Base64.
  const Json binary = encrypt(alice, {{"plaintext_b64", "/wD+"}});
  EXPECT_EQ(decrypt(alice, {{"ciphertext_b64", binary["ciphertext_b64"]}})["plaintext"], "/wD+");
  // An MTE-PQ5 key opens a plain PQ5 container without any datum; the header's suite is shown.
  const Json plain = encrypt(mte, {{"suite", "pq5"}});
  const Json opened = decrypt(mte, {{"ciphertext_b64", plain["ciphertext_b64"]}});
  EXPECT_EQ(opened["ok"], true) << opened;
  EXPECT_EQ(opened["suite"], "PQ5");
  // The datum's own passphrase when it differs from the key's.
  const Json mte_sealed = encrypt(mte, {{"tau_json", mte.qtau}, {"tau_passphrase", "pw"}});
  EXPECT_EQ(decrypt(mte, {{"ciphertext_b64", mte_sealed["ciphertext_b64"]},
                          {"tau_json", mte.qtau},
                          {"passphrase", "pw"},
                          {"tau_passphrase", "pw"}})["plaintext"],
            "hello");

  // The sender check.
  const Json signed_by_alice = encrypt(bob, {{"sign_key", alice.qkey}, {"sign_passphrase", "pw"}});
  // Decrypts as Bob with the given sender record, so only the sender check varies.
  const auto verdict = [&](const Json& container, Json sender) {
    return decrypt(
        bob, {{"ciphertext_b64", container["ciphertext_b64"]}, {"verify_sender_qpub", sender}});
  };
  EXPECT_EQ(verdict(signed_by_alice, alice.qpub)["signature_valid"], true);
  EXPECT_EQ(verdict(signed_by_alice, bob.qpub)["signature_valid"], false);
  EXPECT_TRUE(verdict(signed_by_alice, nullptr)["signature_valid"].is_null());
  EXPECT_EQ(verdict(signed_by_alice, nullptr)["signed"], true);
  // An unreadable sender record does not stop decryption: ok stays true and signature_valid is
  // null rather than false.
  const Json unreadable = verdict(signed_by_alice, "not a record");
  EXPECT_EQ(unreadable["ok"], true);
  EXPECT_TRUE(unreadable["signature_valid"].is_null());
  EXPECT_TRUE(verdict(signed_by_alice, edited(alice.qpub, "sig_public_key", "*"))["signature_valid"]
                  .is_null());
  // A sender record that is not bound to its own keys is refused, not called a bad signature.
  const Json forged =
      verdict(signed_by_alice, edited(alice.qpub, "subject", "mallory@example.org"));
  EXPECT_EQ(forged["ok"], false);
  EXPECT_NE(forged["error"].get<std::string>().find("fingerprint"), std::string::npos);
  EXPECT_NE(forged["error"].get<std::string>().find("verify_sender_qpub"), std::string::npos);
  EXPECT_TRUE(forged["plaintext"].is_null());
  // An unsigned container reports signed false and no verdict even with a sender record.
  const Json unsigned_one = verdict(encrypt(bob), alice.qpub);
  EXPECT_EQ(unsigned_one["signed"], false);
  EXPECT_TRUE(unsigned_one["signature_valid"].is_null());
}

TEST_F(PlaygroundCrypto, ContainerInspectionReportsTheHeaderAndItsFieldMap) {
  const Bundle& alice = bundle("pq5");
  const Json sealed = encrypt(alice, {{"sign_key", alice.qkey}, {"sign_passphrase", "pw"}});
  // The container is signed, so the header reports the SIGNED flag.
  const Json r = call("/api/container/inspect", {{"container_b64", sealed["ciphertext_b64"]}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["magic"], "QUVAR");
  EXPECT_EQ(r["suite_id"], 0x0101);
  EXPECT_EQ(r["suite_name"], "PQ5");
  // Flags value 1 is decoded as the single name SIGNED.
  EXPECT_EQ(r["flags"], 1);
  EXPECT_EQ(r["flags_decoded"], Json({"SIGNED"}));
  EXPECT_EQ(r["has_signature"], true);
  EXPECT_EQ(r["has_certificate"], false);
  EXPECT_EQ(r["quvc_offset"], 125);
  EXPECT_EQ(r["quvc_present"], true);
  EXPECT_EQ(r["recipient_fingerprint"], alice.fingerprint);
  EXPECT_EQ(r["sender_fingerprint"], alice.fingerprint);
  EXPECT_EQ(r["total_size"], base64_decode(sealed["ciphertext_b64"].get<std::string>())->size());
  // Exactly 22 top-level fields, so an added or dropped field fails here.
  EXPECT_EQ(r.size(), 22u);
  ASSERT_FALSE(r["offsets"].empty());
  EXPECT_EQ(r["offsets"][0], Json({{"name", "magic"},
                                   {"offset", 0},
                                   {"offset_hex", "0x00"},
                                   {"size", 5},
                                   {"value_preview", "QUVAR"}}));
  bool saw_marker = false;
  for (const Json& row : r["offsets"]) {
    char hex[16];
    // offset_hex is uppercase with at least two digits: 0 gives "0x00" and 125 gives "0x7D".
    std::snprintf(hex, sizeof hex, "0x%02X", row["offset"].get<unsigned>());
    EXPECT_EQ(row["offset_hex"], hex);
    saw_marker = saw_marker || row["offset_hex"] == "0x7D";
  }
  EXPECT_TRUE(saw_marker);

  // Armor under any label; a damaged marker is reported, not refused.
  const std::string as_signature = call("/api/armor", {{"data_b64", sealed["ciphertext_b64"]},
                                                       {"armor_type", "signature"}})["armored"];
  EXPECT_EQ(call("/api/container/inspect", {{"container_armored", as_signature}})["suite_name"],
            "PQ5");
  Bytes damaged = *base64_decode(sealed["ciphertext_b64"].get<std::string>());
  // Flipping the byte at quvc_offset leaves the report ok but quvc_present false.
  damaged[125] ^= 0xFF;
  const Json report = call("/api/container/inspect", {{"container_b64", base64_encode(damaged)}});
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["quvc_present"], false);
}

}  // namespace
}  // namespace quvar::testing::playground_crypto
