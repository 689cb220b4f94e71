// The key, encryption, decryption and signature routes through the served program: round trips
// for every suite, each refusal with its message, and interplay with the command line.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "playground_support.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/format/timestamp.hpp"
#include "support/tty_session.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;

struct Bundle {
  std::string qkey, qpub;
  Json qtau;  // null unless MTE-PQ5
  std::string fingerprint, key_id, passphrase;
};

class PlaygroundCrypto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_ = free_port();
    server_ = new PlaygroundProcess({{"--no-open", "--port", std::to_string(port_)}, "", true});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    bundles_.clear();
  }
  static std::uint16_t port() { return port_; }

  static Json call(const std::string& route, const Json& body) { return post(port_, route, body); }

  // One bundle per name, made by the route on first use: "pq3", "pq5", "pq5-slh", "mte-pq5"
  // belong to alice (passphrase "pw"); "bob" is another PQ5 holder.
  static const Bundle& bundle(const std::string& name) {
    auto it = bundles_.find(name);
    if (it != bundles_.end()) return it->second;
    const bool bob = name == "bob";
    Bundle b;
    b.passphrase = bob ? "bob pw" : "pw";
    const Json r =
        call("/api/keys/generate", {{"subject", bob ? "bob@example.org" : "alice@example.org"},
                                    {"suite", bob ? "pq5" : name},
                                    {"passphrase", b.passphrase}});
    if (r["ok"] != true) throw std::runtime_error("keygen: " + r.dump());
    b.qkey = r["qkey"];
    b.qpub = r["qpub"];
    b.qtau = r["qtau"];
    b.fingerprint = r["fingerprint"];
    b.key_id = r["key_id"];
    return bundles_.emplace(name, std::move(b)).first->second;
  }

  static Json encrypt(const Bundle& to, Json extra = Json::object()) {
    Json body = {{"plaintext", "hello"}, {"recipient_qpub", to.qpub}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    return call("/api/encrypt/text", body);
  }
  static Json decrypt(const Bundle& with, Json extra) {
    Json body = {{"recipient_qkey", with.qkey}, {"passphrase", with.passphrase}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    return call("/api/decrypt/text", body);
  }

  static std::string edited(const std::string& record, const std::string& key, const Json& value) {
    Json j = Json::parse(record);
    j[key] = value;
    return j.dump(2);
  }

  static inline std::uint16_t port_ = 0;
  static inline PlaygroundProcess* server_ = nullptr;
  static inline std::map<std::string, Bundle> bundles_;
};

const std::vector<std::string> kSuites = {"pq3", "pq5", "pq5-slh", "mte-pq5"};
const std::map<std::string, std::string> kDisplay = {
    {"pq3", "PQ3"}, {"pq5", "PQ5"}, {"pq5-slh", "PQ5-SLH"}, {"mte-pq5", "MTE-PQ5"}};

TEST_F(PlaygroundCrypto, KeyGenerationWithOnlyASubjectGivesAPq5BundleWithoutOptionalFields) {
  const HttpReply reply = exchange(port(), "POST", "/api/keys/generate",
                                   R"({"subject":"carol@example.org"})", "application/json");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.rfind(R"({"error":null,"fingerprint":")", 0), 0u);
  const Json r = reply.json();
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r["qtau"].is_null());
  const std::string fp = r["fingerprint"];
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
  const Json qkey = Json::parse(r["qkey"].get<std::string>());
  for (const char* absent : {"display_name", "organization", "expires_at"}) {
    EXPECT_FALSE(qkey.contains(absent)) << absent;
  }
  EXPECT_EQ(qkey["suite_id"], 0x0101);
  EXPECT_EQ(qkey["suite_name"], "PQ5");
  EXPECT_EQ(qkey["key_id"], r["key_id"]);
  EXPECT_EQ(qkey["fingerprint"], fp);
  EXPECT_EQ(qkey["export_policy"], "non_exportable");
  EXPECT_EQ(qkey["key_usage"], Json({"encrypt", "decrypt", "sign", "verify"}));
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
  EXPECT_EQ(format::recompute_identity_fingerprint(*pub), fp);
  EXPECT_FALSE(pub->policy_hash.has_value());
}

TEST_F(PlaygroundCrypto, KeyGenerationTakesNamesExpiryAndAnySuiteName) {
  const std::uint64_t before = *format::unix_now();
  const Json r = call("/api/keys/generate", {{"subject", " dave "},
                                             {"name", "Dave"},
                                             {"org", "Example"},
                                             {"suite", "PQ9"},
                                             {"expires_days", 365},
                                             {"passphrase", nullptr}});
  ASSERT_EQ(r["ok"], true) << r;
  const Json qkey = Json::parse(r["qkey"].get<std::string>());
  EXPECT_EQ(qkey["subject"], " dave ");
  EXPECT_EQ(qkey["display_name"], "Dave");
  EXPECT_EQ(qkey["organization"], "Example");
  EXPECT_EQ(qkey["suite_name"], "PQ5");
  const auto expires = format::parse_utc_timestamp(qkey["expires_at"].get<std::string>());
  ASSERT_TRUE(expires.has_value());
  EXPECT_GE(*expires, before + 365 * 86400);
  EXPECT_LE(*expires, *format::unix_now() + 365 * 86400);
  EXPECT_EQ(Json::parse(r["qpub"].get<std::string>())["expires_at"], qkey["expires_at"]);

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
  EXPECT_NE(tau["kdf"]["salt"], key["kdf"]["salt"]);
  auto file = format::tau_file_from_json(mte.qtau.get<std::string>());
  ASSERT_TRUE(file.ok());
  auto secret = crypto::unwrap_secret(as_bytes("pw"), file->tau_encrypted, file->kdf);
  ASSERT_TRUE(secret.ok());
  auto parsed = format::tau_secret_from_json(as_text(secret->view()));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(base64_decode(parsed->decoding_seed)->size(), 32u);
}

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
  EXPECT_EQ(relabelled["key_usage"], Json({"encrypt", "verify"}));
  Json no_kdf = Json::parse(alice.qkey);
  no_kdf.erase("kdf");
  EXPECT_EQ(call("/api/keys/inspect", {{"key_json", no_kdf.dump()}})["key_type"], "qpub");

  for (const std::string bad : {"{}", "not json", "", "[]"}) {
    EXPECT_EQ(call("/api/keys/inspect", {{"key_json", bad}}),
              Json({{"error", "Failed to parse key JSON as QKeyFile or QPubFile"}, {"ok", false}}))
        << bad;
  }
}

TEST_F(PlaygroundCrypto, EverySuiteRoundTripsSignedAndUnsigned) {
  for (const std::string& suite : kSuites) {
    const Bundle& b = bundle(suite);
    for (const bool sign : {false, true}) {
      const std::string what = suite + (sign ? " signed" : " unsigned");
      Json extra = {{"plaintext", "Grüße, " + what}};
      if (sign) extra.update({{"sign_key", b.qkey}, {"sign_passphrase", "pw"}});
      if (!b.qtau.is_null()) extra.update({{"tau_json", b.qtau}, {"tau_passphrase", "pw"}});
      const Json sealed = encrypt(b, extra);
      ASSERT_EQ(sealed["ok"], true) << what << ": " << sealed;
      EXPECT_EQ(sealed["suite"], kDisplay.at(suite)) << what;
      EXPECT_EQ(sealed["signed"], sign) << what;
      EXPECT_TRUE(sealed["error"].is_null());
      const std::string armored = sealed["ciphertext_armored"];
      EXPECT_EQ(armored.rfind("-----BEGIN QUVAR MESSAGE-----\n", 0), 0u);
      EXPECT_EQ(base64_decode(sealed["ciphertext_b64"].get<std::string>()).ok(), true);

      Json open = {{"verify_sender_qpub", b.qpub}};
      if (!b.qtau.is_null()) open["tau_json"] = b.qtau;  // same passphrase as the key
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
  const Json bobs_kem_key = Json::parse(bundle("bob").qpub)["kem_public_key"];
  struct Case {
    std::string name;
    const Bundle* to;
    Json extra;
    std::string error;  // a prefix
  };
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
  for (const Case& c : cases) {
    const HttpReply reply = exchange(
        port(), "POST", "/api/encrypt/text",
        [&] {
          Json body = {{"plaintext", "hello"}, {"recipient_qpub", c.to->qpub}};
          for (auto& [k, v] : c.extra.items()) body[k] = v;
          return body.dump();
        }(),
        "application/json");
    ASSERT_EQ(reply.status, 200) << c.name;
    const Json r = reply.json();
    EXPECT_EQ(r["ok"], false) << c.name;
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.error, 0), 0u) << c.name << ": " << r["error"];
    EXPECT_EQ(reply.body.rfind(R"({"ciphertext_armored":null,"ciphertext_b64":null,"error":")", 0),
              0u)
        << c.name;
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
  r = encrypt(alice, {{"plaintext_b64", ""}});
  EXPECT_EQ(decrypt(alice, {{"ciphertext_b64", r["ciphertext_b64"]}})["plaintext"], "");

  struct Case {
    const Bundle* to;
    Json suite;
    std::string expected;
  };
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
  const Json sealed = encrypt(alice);
  const Json mte_sealed = encrypt(mte, {{"tau_json", mte.qtau}, {"tau_passphrase", "pw"}});
  const std::string pub_armor =
      call("/api/armor", {{"data_b64", "AAEC"}, {"armor_type", "public-key"}})["armored"];
  Json bad_fp_tau = Json::parse(mte.qtau.get<std::string>());
  bad_fp_tau["key_fingerprint"] = "zz";
  Json bad_suite_key = Json::parse(alice.qkey);
  bad_suite_key["suite_id"] = 0x0999;
  struct Case {
    std::string name;
    const Bundle* with;
    Json extra;
    std::string error;  // a prefix
  };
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
    Json body = {{"recipient_qkey", c.with->qkey}, {"passphrase", c.with->passphrase}};
    for (auto& [k, v] : c.extra.items()) body[k] = v;
    const HttpReply reply =
        exchange(port(), "POST", "/api/decrypt/text", body.dump(), "application/json");
    ASSERT_EQ(reply.status, 200) << c.name;
    const Json r = reply.json();
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.error, 0), 0u) << c.name << ": " << r["error"];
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
  const auto verdict = [&](const Json& container, Json sender) {
    return decrypt(
        bob, {{"ciphertext_b64", container["ciphertext_b64"]}, {"verify_sender_qpub", sender}});
  };
  EXPECT_EQ(verdict(signed_by_alice, alice.qpub)["signature_valid"], true);
  EXPECT_EQ(verdict(signed_by_alice, bob.qpub)["signature_valid"], false);
  EXPECT_TRUE(verdict(signed_by_alice, nullptr)["signature_valid"].is_null());
  EXPECT_EQ(verdict(signed_by_alice, nullptr)["signed"], true);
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
  const Json unsigned_one = verdict(encrypt(bob), alice.qpub);
  EXPECT_EQ(unsigned_one["signed"], false);
  EXPECT_TRUE(unsigned_one["signature_valid"].is_null());
}

TEST_F(PlaygroundCrypto, SignaturesVerifyAndTheirRefusalsNameTheirCause) {
  const Bundle& alice = bundle("pq5");
  const Bundle& bob = bundle("bob");
  const Json s =
      call("/api/sign", {{"data_b64", "AAEC"}, {"sign_key", alice.qkey}, {"passphrase", "pw"}});
  ASSERT_EQ(s["ok"], true) << s;
  const std::string sig = s["signature_b64"];
  EXPECT_EQ(s["signature_armored"].get<std::string>().rfind("-----BEGIN QUVAR SIGNATURE-----\n", 0),
            0u);
  const auto verify = [&](Json extra) {
    Json body = {{"data_b64", "AAEC"}, {"verify_qpub", alice.qpub}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    return call("/api/verify", body);
  };
  const Json valid = {{"error", nullptr}, {"ok", true}, {"valid", true}};
  EXPECT_EQ(verify({{"signature_b64", sig}}), valid);
  EXPECT_EQ(verify({{"signature_armored", s["signature_armored"]}}), valid);
  EXPECT_EQ(verify({{"signature_b64", sig}, {"signature_armored", "ignored"}}), valid);
  EXPECT_EQ(verify({{"signature_b64", sig}, {"verify_qpub", alice.qkey}}), valid);
  const std::string as_message =
      call("/api/armor", {{"data_b64", sig}, {"armor_type", "message"}})["armored"];
  EXPECT_EQ(verify({{"signature_armored", as_message}}), valid);
  for (const Json suite : {"auto", "", "nonsense", "PQ5"}) {
    EXPECT_EQ(verify({{"signature_b64", sig}, {"suite", suite}}), valid) << suite;
  }
  EXPECT_EQ(verify({{"signature_b64", sig}, {"data_b64", "AAED"}}),
            Json({{"error", nullptr}, {"ok", true}, {"valid", false}}));
  EXPECT_EQ(verify({{"signature_b64", sig}, {"verify_qpub", bob.qpub}})["valid"], false);
  const Json empty =
      call("/api/sign", {{"data_b64", ""}, {"sign_key", alice.qkey}, {"passphrase", "pw"}});
  EXPECT_EQ(verify({{"data_b64", ""}, {"signature_b64", empty["signature_b64"]}})["valid"], true);

  struct Case {
    std::string name, route;
    Json body;
    std::string error;  // a prefix
  };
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

TEST_F(PlaygroundCrypto, ContainerInspectionReportsTheHeaderAndItsFieldMap) {
  const Bundle& alice = bundle("pq5");
  const Json sealed = encrypt(alice, {{"sign_key", alice.qkey}, {"sign_passphrase", "pw"}});
  const Json r = call("/api/container/inspect", {{"container_b64", sealed["ciphertext_b64"]}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["magic"], "QUVAR");
  EXPECT_EQ(r["suite_id"], 0x0101);
  EXPECT_EQ(r["suite_name"], "PQ5");
  EXPECT_EQ(r["flags"], 1);
  EXPECT_EQ(r["flags_decoded"], Json({"SIGNED"}));
  EXPECT_EQ(r["has_signature"], true);
  EXPECT_EQ(r["has_certificate"], false);
  EXPECT_EQ(r["quvc_offset"], 125);
  EXPECT_EQ(r["quvc_present"], true);
  EXPECT_EQ(r["recipient_fingerprint"], alice.fingerprint);
  EXPECT_EQ(r["sender_fingerprint"], alice.fingerprint);
  EXPECT_EQ(r["total_size"], base64_decode(sealed["ciphertext_b64"].get<std::string>())->size());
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
  damaged[125] ^= 0xFF;
  const Json report = call("/api/container/inspect", {{"container_b64", base64_encode(damaged)}});
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["quvc_present"], false);
}

// The command line and the playground read each other's keys and containers.
class PlaygroundAndCommandLine : public PlaygroundCrypto {
 protected:
  fs::path put(const std::string& name, const std::string& text) {
    write_file(dir_ / name, text);
    return dir_ / name;
  }
  RunResult quvar(std::vector<std::string> args) {
    RunOptions o;
    o.env = {{"HOME", (dir_ / "home").string()}};
    o.cwd = dir_.path();
    return run_quvar(args, o);
  }
  TempDir dir_;
};

TEST_F(PlaygroundAndCommandLine, RouteKeysAndContainersOpenWithTheCommands) {
  for (const std::string suite : {"pq3", "pq5", "pq5-slh"}) {
    const Bundle& b = bundle(suite);
    put("alice.qkey", b.qkey);
    put("alice.qpub", b.qpub);
    put("pass.txt", "pw\n");
    // A container sealed by the route opens with decrypt text.
    const Json sealed = encrypt(
        b, {{"plaintext", "from the page"}, {"sign_key", b.qkey}, {"sign_passphrase", "pw"}});
    put("m.quvar.asc", sealed["ciphertext_armored"]);
    const RunResult opened =
        quvar({"decrypt", "text", "-k", "alice.qkey", "-i", "m.quvar.asc", "--passphrase-file",
               "pass.txt", "--verify-sender", "alice.qpub"});
    EXPECT_EQ(opened.status, 0) << suite << ": " << opened.err;
    EXPECT_NE(opened.out.find("from the page"), std::string::npos) << suite << ": " << opened.out;
    // A container sealed by encrypt text to the route's public key opens through the route.
    const RunResult sealed_cli =
        quvar({"encrypt", "text", "-r", "alice.qpub", "-t", "from the shell", "-o", "c.quvar"});
    ASSERT_EQ(sealed_cli.status, 0) << suite << ": " << sealed_cli.err;
    const Json back =
        decrypt(b, {{"ciphertext_b64", base64_encode(to_bytes(read_file(dir_ / "c.quvar")))}});
    EXPECT_EQ(back["plaintext"], "from the shell") << suite << ": " << back;
    fs::remove(dir_ / "c.quvar");
  }
}

TEST_F(PlaygroundAndCommandLine, AnMtePq5ContainerFromTheRouteOpensWithItsDatumOnTheCommandLine) {
  const Bundle& mte = bundle("mte-pq5");
  put("mia.qkey", mte.qkey);
  put("mia.qtau", mte.qtau.get<std::string>());
  put("pass.txt", "pw\n");
  const Json sealed =
      encrypt(mte, {{"plaintext", "structured"}, {"tau_json", mte.qtau}, {"tau_passphrase", "pw"}});
  write_file(dir_ / "m.quvar",
             std::string(as_text(*base64_decode(sealed["ciphertext_b64"].get<std::string>()))));
  TtyOptions o;
  o.env = {{"HOME", (dir_ / "home").string()}};
  o.cwd = dir_.path();
  TtySession session({"decrypt", "text", "-k", "mia.qkey", "--tau", "mia.qtau", "-i", "m.quvar",
                      "--passphrase-file", "pass.txt"},
                     o);
  ASSERT_TRUE(session.expect("passphrase: ")) << session.transcript();
  session.type("pw\n");
  const RunResult r = session.finish();
  EXPECT_EQ(r.status, 0) << session.transcript();
  EXPECT_NE(r.out.find("structured"), std::string::npos) << r.out;

  // And the reverse: sealed by encrypt text with the datum, opened by the route.
  put("mia.qpub", mte.qpub);
  RunOptions ro;
  ro.env = {{"HOME", (dir_ / "home").string()}, {"TAU_PASS", "pw"}};
  ro.cwd = dir_.path();
  const RunResult sealed_cli =
      run_quvar({"encrypt", "text", "-r", "mia.qpub", "--tau", "mia.qtau", "--tau-passphrase-env",
                 "TAU_PASS", "-t", "from the shell", "-o", "c.quvar"},
                ro);
  ASSERT_EQ(sealed_cli.status, 0) << sealed_cli.err;
  const Json back =
      decrypt(mte, {{"ciphertext_b64", base64_encode(to_bytes(read_file(dir_ / "c.quvar")))},
                    {"tau_json", mte.qtau}});
  EXPECT_EQ(back["plaintext"], "from the shell") << back;
  EXPECT_EQ(back["suite"], "MTE-PQ5");
}

TEST_F(PlaygroundAndCommandLine, CommandLineKeysWorkInTheRoutes) {
  put("pass.txt", "shell pw\n");
  const RunResult made =
      quvar({"keygen", "--subject", "sam@example.org", "--suite", "pq5", "--passphrase-file",
             "pass.txt", "--out-dir", dir_.path().string(), "--kdf-memory", "256", "--kdf-time",
             "1", "--kdf-threads", "1", "--quiet"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string qkey = read_file(dir_ / "sam_example_org.qkey");
  const std::string qpub = read_file(dir_ / "sam_example_org.qpub");
  const Json sealed = call("/api/encrypt/text", {{"plaintext", "to sam"},
                                                 {"recipient_qpub", qpub},
                                                 {"sign_key", qkey},
                                                 {"sign_passphrase", "shell pw"}});
  ASSERT_EQ(sealed["ok"], true) << sealed;
  put("m.quvar.asc", sealed["ciphertext_armored"]);
  const RunResult opened = quvar({"decrypt", "text", "-k", "sam_example_org.qkey", "-i",
                                  "m.quvar.asc", "--passphrase-file", "pass.txt"});
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_NE(opened.out.find("to sam"), std::string::npos);
  const Json opened_here =
      call("/api/decrypt/text", {{"ciphertext_armored", sealed["ciphertext_armored"]},
                                 {"recipient_qkey", qkey},
                                 {"passphrase", "shell pw"},
                                 {"verify_sender_qpub", qpub}});
  EXPECT_EQ(opened_here["signature_valid"], true) << opened_here;
  const Json inspected = call("/api/keys/inspect", {{"key_json", qkey}});
  EXPECT_EQ(inspected["kdf_memory_cost"], 256);
}

}  // namespace
}  // namespace quvar::testing
