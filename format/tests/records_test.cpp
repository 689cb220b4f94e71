// Record readers and writers: golden files byte for byte, and the reading rules by table.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "record_fixtures.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/signature.hpp"
#include "quvar/format/tau_file.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quvar::format {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using ::quvar::testing::read_file;
using ::quvar::testing::TempDir;
using ::quvar::testing::write_file;
using Json = nlohmann::ordered_json;

// Record texts changed member by member (the layout of the result does not matter to readers).
std::string without(const std::string& text, const std::string& key) {
  // Parsing into nlohmann's ordered_json keeps the members in their written order, so the result
  // differs from the input only by the erased member; erasing a name that is not there leaves the
  // text unchanged.
  Json j = Json::parse(text);
  j.erase(key);
  return j.dump(2);
}
std::string with(const std::string& text, const std::string& key, const std::string& raw) {
  // The raw value is parsed as JSON text, so a string value must carry its own quotes (as in
  // "\"dropped\"") and "null" gives a JSON null; an existing member keeps its place, while a new
  // one is appended after the last member.
  Json j = Json::parse(text);
  j[key] = Json::parse(raw);
  return j.dump(2);
}
std::string nested_without(const std::string& text, const std::string& outer,
                           const std::string& key) {
  Json j = Json::parse(text);
  // The outer member must already hold an object: only that nested object loses the member, and
  // the top-level members stay as they were.
  j[outer].erase(key);
  return j.dump(2);
}
// The members' values in declared order, as the array form.
std::string as_array(const std::string& text, std::size_t drop_last = 0) {
  Json j = Json::parse(text);
  Json a = Json::array();
  // With ordered_json, items() walks the members in file order, which is the order the array form
  // must follow.
  for (auto& [k, v] : j.items()) a.push_back(v);
  // Values are dropped from the end, so drop_last = 1 on a two-member record leaves a one-element
  // array holding the first member's value.
  for (std::size_t i = 0; i < drop_last; ++i) a.erase(a.size() - 1);
  return a.dump();
}
// The reader's message without its position (positions are pinned by the JSON tests).
std::string text_of(const JsonError& e) { return e.text; }

// ------------------------------------------------------------------ golden files

TEST(RecordWriters, MatchTheGoldenFilesByteForByte) {
  // Writers are compared with the golden text verbatim, so any change in member order,
  // indentation, escaping or a trailing newline fails here.
  EXPECT_EQ(key_file_to_json(key_full()), golden("qkey_full.json"));
  EXPECT_EQ(key_file_to_json(key_minimal()), golden("qkey_minimal.json"));
  EXPECT_EQ(pub_file_to_json(pub_full()), golden("qpub_full.json"));
  EXPECT_EQ(pub_file_to_json(pub_minimal()), golden("qpub_minimal.json"));
  EXPECT_EQ(cert_file_to_json(cert()), golden("qcert.json"));
  EXPECT_EQ(tau_file_to_json(tau_full()), golden("qtau_full.json"));
  EXPECT_EQ(tau_file_to_json(tau_minimal()), golden("qtau_minimal.json"));
  EXPECT_EQ(signature_file_to_json(sig_context()), golden("qsig_context.json"));
  EXPECT_EQ(signature_file_to_json(sig_plain()), golden("qsig_plain.json"));
  // The seed is passed as the Base64 text it is stored as, together with policy id 2.
  TauSecret s{"AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=", 2};
  EXPECT_EQ(tau_secret_to_json(s), golden("tau_secret.json"));
}

TEST(RecordWriters, GoldenFilesReadBackToTheSameRecords) {
  EXPECT_EQ(*key_file_from_json(golden("qkey_full.json")), key_full());
  EXPECT_EQ(*key_file_from_json(golden("qkey_minimal.json")), key_minimal());
  EXPECT_EQ(*pub_file_from_json(golden("qpub_full.json")), pub_full());
  EXPECT_EQ(*pub_file_from_json(golden("qpub_minimal.json")), pub_minimal());
  EXPECT_EQ(*cert_file_from_json(golden("qcert.json")), cert());
  EXPECT_EQ(*tau_file_from_json(golden("qtau_full.json")), tau_full());
  EXPECT_EQ(*tau_file_from_json(golden("qtau_minimal.json")), tau_minimal());
  EXPECT_EQ(*signature_file_from_json(golden("qsig_context.json")), sig_context());
  EXPECT_EQ(*signature_file_from_json(golden("qsig_plain.json")), sig_plain());
  EXPECT_EQ(*tau_secret_from_json(golden("tau_secret.json")),
            (TauSecret{"AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=", 2}));
}

TEST(RecordWriters, FileWritersWriteTheSameBytes) {
  TempDir dir;
  // save_pub_file and write_public_key_file are both expected to produce the golden bytes, for the
  // full and the minimal public record.
  ASSERT_TRUE(write_key_file(dir.path() / "a.qkey", key_full()).ok());
  EXPECT_EQ(read_file(dir.path() / "a.qkey"), golden("qkey_full.json"));
  ASSERT_TRUE(save_pub_file(dir.path() / "b.qpub", pub_full()).ok());
  EXPECT_EQ(read_file(dir.path() / "b.qpub"), golden("qpub_full.json"));
  ASSERT_TRUE(write_public_key_file(dir.path() / "c.qpub", pub_minimal()).ok());
  EXPECT_EQ(read_file(dir.path() / "c.qpub"), golden("qpub_minimal.json"));
  ASSERT_TRUE(save_cert_file(dir.path() / "d.qcert", cert()).ok());
  EXPECT_EQ(read_file(dir.path() / "d.qcert"), golden("qcert.json"));
  ASSERT_TRUE(save_tau_file(dir.path() / "e.qtau", tau_full()).ok());
  EXPECT_EQ(read_file(dir.path() / "e.qtau"), golden("qtau_full.json"));
  ASSERT_TRUE(save_tau_file(dir.path() / "f.qtau", tau_minimal()).ok());
  EXPECT_EQ(read_file(dir.path() / "f.qtau"), golden("qtau_minimal.json"));

  // Loading reads the files written above, so each writer and its loader agree on the same record.
  EXPECT_EQ(*load_key_file(dir.path() / "a.qkey"), key_full());
  EXPECT_EQ(*load_pub_file(dir.path() / "b.qpub"), pub_full());
  EXPECT_EQ(*load_cert_file(dir.path() / "d.qcert"), cert());
  EXPECT_EQ(*load_tau_file(dir.path() / "f.qtau"), tau_minimal());
}

TEST(RecordWriters, NullOptionalMembersAndUnknownMembersDisappearOnRewrite) {
  std::string text = golden("qpub_full.json");
  // Setting the four optional members to null, plus an unknown "comment" member, must read without
  // error and then vanish on writing.
  for (const char* key : {"display_name", "organization", "policy_hash", "expires_at"}) {
    text = with(text, key, "null");
  }
  text = with(text, "comment", "\"dropped\"");
  auto pub = pub_file_from_json(text);
  ASSERT_TRUE(pub.ok()) << pub.error().message();
  // Matching the minimal golden file shows that full and minimal public records differ only in
  // these four optional members.
  EXPECT_EQ(pub_file_to_json(*pub), golden("qpub_minimal.json"));
}

TEST(RecordWriters, KeyUsageIsWrittenCanonically) {
  // Usage names are matched without regard to case; the unknown "print" and the empty string are
  // skipped, and "SIGN" and "sign" collapse into one bit.
  auto key = key_file_from_json(
      with(golden("qkey_full.json"), "key_usage", R"(["Verify", "SIGN", "print", "", "sign"])"));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->key_usage.bits, crypto::KeyUsage::kSign | crypto::KeyUsage::kVerify);
  Json written = Json::parse(key_file_to_json(*key));
  // Whatever the input order or case, the writer emits lower-case names in a fixed order:
  // ["Verify","SIGN","print","","sign"] becomes ["sign","verify"].
  EXPECT_EQ(written["key_usage"], Json::parse(R"(["sign", "verify"])"));
}

// ------------------------------------------------------------------ reading rules

struct Expect {
  const char* member;
  // This is the text after "expected " in the type error, e.g. "u16" for suite_id or "struct
  // KdfParams" for kdf.
  const char* expected;  // what a null in its place is refused as
};

// Every required member: missing is refused by name; null is refused as the wrong form.
template <class Reader>
void check_required_members(const std::string& text, Reader read,
                            const std::vector<Expect>& members) {
  for (const Expect& m : members) {
    // Each member is tried twice against a fresh copy of the golden text, so only one member is
    // ever wrong at a time. An ASSERT here ends this helper on the first failure, not the whole
    // test.
    auto missing = read(without(text, m.member));
    ASSERT_FALSE(missing.ok()) << m.member;
    EXPECT_EQ(text_of(missing.error()), std::string("missing field `") + m.member + "`");
    auto null = read(with(text, m.member, "null"));
    ASSERT_FALSE(null.ok()) << m.member;
    EXPECT_EQ(text_of(null.error()), std::string("invalid type: null, expected ") + m.expected)
        << m.member;
  }
}

TEST(RecordReaders, RequiredMembersOfEveryRecord) {
  const std::vector<Expect> key = {
      {"type", "a string"}, {"version", "a string"}, {"suite_id", "u16"},
      {"suite_name", "a string"}, {"subject", "a string"}, {"key_id", "a string"},
      {"fingerprint", "a string"}, {"kdf", "struct KdfParams"},
      {"kem_secret_encrypted", "struct EncryptedBlob"},
      {"sig_secret_encrypted", "struct EncryptedBlob"}, {"kem_public_key", "a string"},
      {"sig_public_key", "a string"}, {"key_usage", "a sequence"},
      {"hardware_bound", "a boolean"}, {"created_at", "a string"},
  };
  // export_policy is left out of this table because a null in its place is refused as "expected
  // value" rather than as an invalid type; only its absence is checked, separately below.
  check_required_members(golden("qkey_full.json"), key_file_from_json, key);
  auto no_policy = key_file_from_json(without(golden("qkey_full.json"), "export_policy"));
  ASSERT_FALSE(no_policy.ok());
  EXPECT_EQ(text_of(no_policy.error()), "missing field `export_policy`");
  const std::vector<Expect> pub = {
      {"type", "a string"}, {"version", "a string"}, {"suite_id", "u16"},
      {"suite_name", "a string"}, {"subject", "a string"}, {"key_id", "a string"},
      {"fingerprint", "a string"}, {"kem_public_key", "a string"},
      {"sig_public_key", "a string"}, {"key_usage", "a sequence"}, {"created_at", "a string"},
  };
  // display_name, organization, policy_hash and expires_at are optional in the public record and
  // so do not appear here.
  check_required_members(golden("qpub_full.json"), pub_file_from_json, pub);
  const std::vector<Expect> certificate = {
      {"type", "a string"}, {"version", "a string"}, {"serial", "a string"},
      {"issuer", "a string"}, {"subject", "a string"}, {"suite_id", "u16"},
      {"suite_name", "a string"}, {"subject_public_key", "struct QPubFile"},
      {"validity", "struct Validity"}, {"key_usage", "a sequence"},
      {"certificate_fingerprint", "a string"}, {"issuer_signature", "a string"},
      {"signature_algorithm", "a string"}, {"self_signed", "a boolean"},
  };
  check_required_members(golden("qcert.json"), cert_file_from_json, certificate);
  const std::vector<Expect> tau = {
      {"type", "a string"}, {"version", "a string"}, {"suite_id", "u16"},
      {"suite_name", "a string"}, {"key_fingerprint", "a string"}, {"section_count", "u8"},
      {"policy_label", "a string"}, {"created_at", "a string"}, {"kdf", "struct KdfParams"},
      {"tau_encrypted", "struct EncryptedBlob"},
  };
  check_required_members(golden("qtau_full.json"), tau_file_from_json, tau);
  const std::vector<Expect> sig = {
      {"type", "a string"}, {"version", "a string"}, {"suite_id", "u16"},
      {"suite_name", "a string"}, {"algorithm", "a string"},
      {"signer_fingerprint", "a string"}, {"created_at", "a string"}, {"signature", "a string"},
  };
  check_required_members(golden("qsig_context.json"), signature_file_from_json, sig);
  // tau_secret.json has exactly these two members, both required.
  check_required_members(golden("tau_secret.json"), tau_secret_from_json,
                         {{"decoding_seed", "a string"}, {"policy_id", "u8"}});
}

// Members in reverse order, with members no record defines among them, read as the same record.
TEST(RecordReaders, MembersInAnyOrderWithUnknownOnes) {
  // The rebuilt record starts with an unknown "Type" member and lists the real members
  // last-to-first. Each is followed by an unknown "x_" member holding nested arrays, a null and a
  // negative float, so readers must skip unknown values of any shape.
  auto shuffled = [](const std::string& text) {
    Json j = Json::parse(text);
    Json out = Json::object();
    out["Type"] = "other";
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
      out[*k] = j[*k];
      out["x_" + *k] = Json::parse(R"({"nested": [1, {"a": null}], "n": -2.5e3})");
    }
    // Tab indentation at width 1 also checks that the readers accept any whitespace between
    // tokens.
    return out.dump(1, '\t');
  };
  EXPECT_EQ(*key_file_from_json(shuffled(golden("qkey_full.json"))), key_full());
  EXPECT_EQ(*pub_file_from_json(shuffled(golden("qpub_full.json"))), pub_full());
  EXPECT_EQ(*cert_file_from_json(shuffled(golden("qcert.json"))), cert());
  EXPECT_EQ(*tau_file_from_json(shuffled(golden("qtau_full.json"))), tau_full());
  EXPECT_EQ(*signature_file_from_json(shuffled(golden("qsig_context.json"))), sig_context());
  EXPECT_EQ(*tau_secret_from_json(shuffled(golden("tau_secret.json"))),
            (TauSecret{"AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=", 2}));
}

TEST(RecordReaders, OptionalMembersMayBeMissingOrNull) {
  for (const char* m : {"display_name", "organization", "expires_at"}) {
    // Each optional member is tried both absent and null, and each case starts again from the
    // golden text.
    for (const std::string& text :
         {without(golden("qkey_full.json"), m), with(golden("qkey_full.json"), m, "null")}) {
      auto key = key_file_from_json(text);
      ASSERT_TRUE(key.ok()) << m << ": " << key.error().message();
    }
  }
  auto key = key_file_from_json(with(golden("qkey_full.json"), "display_name", "null"));
  EXPECT_FALSE(key->display_name.has_value());
  auto tau = tau_file_from_json(with(golden("qtau_full.json"), "expires_at", "null"));
  ASSERT_TRUE(tau.ok());
  EXPECT_FALSE(tau->expires_at.has_value());
  // A null expires_at reads as no value and is then left out of the written text entirely.
  EXPECT_EQ(tau_file_to_json(*tau).find("expires_at"), std::string::npos);
  auto sig = signature_file_from_json(with(golden("qsig_context.json"), "context", "null"));
  ASSERT_TRUE(sig.ok());
  // A null context gives a record equal to the plain signature, so null and absent read the same.
  EXPECT_EQ(*sig, sig_plain());
}

TEST(RecordReaders, MemberFormsAcceptedAndRefused) {
  const std::string key = golden("qkey_full.json");
  struct Case {
    const char* member;
    const char* raw;
    // A null error means the value must be accepted, and a text means the exact refusal message.
    const char* error;  // nullptr: accepted
  };
  // These cases show the reading rules. suite_id takes any u16, including ids no suite uses (999),
  // but refuses floats even when they are whole (257.0) and numeric strings. key_usage entries
  // must be strings. export_policy takes a snake_case name, or an object with one such name mapped
  // to null. Nested records also take a positional array of the right length, and unknown members
  // inside them are skipped.
  const Case cases[] = {
      {"version", "\"9.9\"", nullptr},
      {"version", "1", "invalid type: integer `1`, expected a string"},
      {"suite_id", "999", nullptr},
      {"suite_id", "65535", nullptr},
      {"suite_id", "65536", "invalid value: integer `65536`, expected u16"},
      {"suite_id", "-1", "invalid value: integer `-1`, expected u16"},
      {"suite_id", "257.0", "invalid type: floating point `257.0`, expected u16"},
      {"suite_id", "\"257\"", "invalid type: string \"257\", expected u16"},
      {"key_usage", "[]", nullptr},
      {"key_usage", "\"sign\"", "invalid type: string \"sign\", expected a sequence"},
      {"key_usage", "[\"sign\", 4]", "invalid type: integer `4`, expected a string"},
      {"export_policy", "\"exportable\"", nullptr},
      {"export_policy", "{\"hardware_bound\": null}", nullptr},
      {"export_policy", "\"Exportable\"",
       "unknown variant `Exportable`, expected one of `exportable`, `non_exportable`, "
       "`hardware_bound`"},
      {"export_policy", "{\"bogus\": null}",
       "unknown variant `bogus`, expected one of `exportable`, `non_exportable`, "
       "`hardware_bound`"},
      {"export_policy", "{\"exportable\": true}", "invalid type: boolean `true`, expected unit"},
      {"export_policy", "{\"exportable\": null, \"x\": 1}", "expected value"},
      {"export_policy", "{}", "expected value"},
      {"export_policy", "null", "expected value"},
      {"export_policy", "[\"exportable\"]", "expected value"},
      {"hardware_bound", "\"false\"", "invalid type: string \"false\", expected a boolean"},
      {"kdf", "[\"argon2id\", 8, 1, 1, \"c2FsdHNhbHQ=\", 19]", nullptr},
      {"kdf", "[\"argon2id\", 8, 1, 1, \"c2FsdHNhbHQ=\"]",
       "invalid length 5, expected struct KdfParams with 6 elements"},
      {"kdf", "\"argon2id\"", "invalid type: string \"argon2id\", expected struct KdfParams"},
      {"kem_secret_encrypted", "[\"aes-256-gcm\", \"bg==\", \"Yw==\"]",
       "invalid length 3, expected struct EncryptedBlob with 4 elements"},
      {"kem_secret_encrypted", "{\"algorithm\": \"x\", \"nonce\": \"n\", \"ciphertext\": \"c\", "
                               "\"tag_included\": false, \"extra\": [1]}",
       nullptr},
  };
  for (const Case& c : cases) {
    // Every case changes one member of an otherwise valid key file, so any refusal comes from that
    // member alone.
    auto r = key_file_from_json(with(key, c.member, c.raw));
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.member << " = " << c.raw << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.member << " = " << c.raw;
      EXPECT_EQ(text_of(r.error()), c.error) << c.member << " = " << c.raw;
    }
  }
  auto policy = key_file_from_json(with(key, "export_policy", "{\"hardware_bound\": null}"));
  // The object form {"hardware_bound": null} yields the same variant as the string form.
  EXPECT_EQ(policy->export_policy, ExportPolicy::HardwareBound);
  // The display name uses the CamelCase variant name, not the snake_case form that is stored.
  EXPECT_EQ(export_policy_display_name(ExportPolicy::NonExportable), "NonExportable");
}

// The object form of an export policy is read like a variant: a name, a colon, null, "}".
TEST(RecordReaders, ExportPolicyObjectsAreReadAsVariants) {
  const std::string key = golden("qkey_full.json");
  const std::string member = "\"export_policy\": \"non_exportable\"";
  // The golden text must spell the member with one space after the colon; otherwise find fails and
  // the replace in with_policy would be given npos.
  ASSERT_NE(key.find(member), std::string::npos);
  auto with_policy = [&](const std::string& raw) {
    std::string text = key;
    // Text is replaced in place rather than through `with`, because several cases below are not
    // valid JSON (e.g. {5: null}) and could not be parsed to be inserted.
    text.replace(text.find(member), member.size(), "\"export_policy\": " + raw);
    return text;
  };
  struct Case {
    const char* raw;
    const char* error;
  };
  // Inside the object form, the name must be a string, a colon must follow, and the value must be
  // exactly null. After it only "}" may come: a second variant or a trailing comma gives "expected
  // value", and a misspelt "nul" gives "expected ident".
  const Case cases[] = {
      {"{5: null}", "invalid type: integer `5`, expected variant identifier"},
      {"{[]: null}", "invalid type: sequence, expected variant identifier"},
      {"{\"exportable\" null}", "expected `:`"},
      {"{\"exportable\": [null]}", "invalid type: sequence, expected unit"},
      {"{\"exportable\": nul}", "expected ident"},
      {"{\"exportable\": null, \"hardware_bound\": null}", "expected value"},
      {"{\"exportable\": null,}", "expected value"},
      {"5", "expected value"},
  };
  for (const Case& c : cases) {
    auto r = key_file_from_json(with_policy(c.raw));
    ASSERT_FALSE(r.ok()) << c.raw;
    EXPECT_EQ(text_of(r.error()), c.error) << c.raw;
  }
  // Where reading stops: at the byte that does not belong.
  auto extra = key_file_from_json(with_policy("{\"exportable\": null  , \"x\": 1}"));
  ASSERT_FALSE(extra.ok());
  // The reader skips the two spaces and stops at the comma. With the member indented two spaces,
  // the prefix "  \"export_policy\": " takes 19 columns, the brace sits at 20, "null" at 35 to 38,
  // the spaces at 39 and 40, and the comma at 41.
  EXPECT_EQ(extra.error().message(), "expected value at line 39 column 41");
  // Cut off inside the object.
  std::string cut = with_policy("{\"exportable\": null");
  // The text is cut straight after "null" in the first and only place it occurs in the document,
  // so reading ends inside the policy object.
  cut.resize(cut.find("null") + 4);
  auto eof = key_file_from_json(cut);
  ASSERT_FALSE(eof.ok());
  EXPECT_EQ(text_of(eof.error()), "EOF while parsing an object");
  // Spaces, newlines, tabs and CRLF are all accepted around the brace, the name, the colon and the
  // value.
  auto ok = key_file_from_json(with_policy(" {\n \"exportable\" :\tnull\r\n} "));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->export_policy, ExportPolicy::Exportable);
}

TEST(RecordReaders, NestedRecordsNameTheirOwnMissingMembers) {
  // An error in a nested record names only the inner member, with no path to the outer one.
  auto kdf = key_file_from_json(nested_without(golden("qkey_full.json"), "kdf", "salt"));
  ASSERT_FALSE(kdf.ok());
  EXPECT_EQ(text_of(kdf.error()), "missing field `salt`");
  auto blob = tau_file_from_json(nested_without(golden("qtau_full.json"), "tau_encrypted", "nonce"));
  ASSERT_FALSE(blob.ok());
  EXPECT_EQ(text_of(blob.error()), "missing field `nonce`");
  auto validity = cert_file_from_json(nested_without(golden("qcert.json"), "validity", "not_after"));
  ASSERT_FALSE(validity.ok());
  EXPECT_EQ(text_of(validity.error()), "missing field `not_after`");
  auto spk = cert_file_from_json(
      nested_without(golden("qcert.json"), "subject_public_key", "created_at"));
  ASSERT_FALSE(spk.ok());
  EXPECT_EQ(text_of(spk.error()), "missing field `created_at`");
}

TEST(RecordReaders, DuplicateMembersAreRefusedEvenWithEqualValues) {
  std::string key = golden("qkey_full.json");
  key.insert(1, "\n  \"type\": \"qkey\",");
  auto r = key_file_from_json(key);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "duplicate field `type` at line 3 column 8");
  std::string kdf = golden("qkey_full.json");
  // The copy is inserted before the first "salt" in the text, so the duplicate lies inside the
  // same nested object.
  kdf.insert(kdf.find("\"salt\""), "\"salt\": \"c2FsdA==\", ");
  auto nested = key_file_from_json(kdf);
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(text_of(nested.error()), "duplicate field `salt`");
  // A member name in another case is simply unknown.
  auto capital = key_file_from_json(
      with(without(golden("qkey_full.json"), "type"), "Type", "\"qkey\""));
  ASSERT_FALSE(capital.ok());
  EXPECT_EQ(text_of(capital.error()), "missing field `type`");
}

TEST(RecordReaders, ArrayFormsOfEveryRecord) {
  struct Case {
    std::string text;
    std::function<Result<bool, JsonError>(const std::string&)> read;
    std::string name;
  };
  // Readers return different record types, so each result is reduced to Result<bool, JsonError> to
  // let all of them share one table of std::function readers.
  auto ok = [](auto r) -> Result<bool, JsonError> {
    if (!r.ok()) return Err{r.error()};
    return true;
  };
  const Case cases[] = {
      {golden("qkey_full.json"), [&](auto& t) { return ok(key_file_from_json(t)); },
       "struct QKeyFile with 19 elements"},
      {golden("qpub_full.json"), [&](auto& t) { return ok(pub_file_from_json(t)); },
       "struct QPubFile with 15 elements"},
      {golden("qcert.json"), [&](auto& t) { return ok(cert_file_from_json(t)); },
       "struct QCertFile with 14 elements"},
      {golden("qtau_full.json"), [&](auto& t) { return ok(tau_file_from_json(t)); },
       "struct QTauFile with 11 elements"},
      {golden("qsig_context.json"), [&](auto& t) { return ok(signature_file_from_json(t)); },
       "struct SignatureFile with 9 elements"},
      {golden("tau_secret.json"), [&](auto& t) { return ok(tau_secret_from_json(t)); },
       "struct TauSecret with 2 elements"},
  };
  for (const Case& c : cases) {
    std::size_t n = Json::parse(c.text).size();
    auto full = c.read(as_array(c.text));
    EXPECT_TRUE(full.ok()) << c.name << ": " << full.error().message();
    // Dropping the last value gives "invalid length n-1", where n is the number of members in the
    // golden text.
    auto short_one = c.read(as_array(c.text, 1));
    ASSERT_FALSE(short_one.ok()) << c.name;
    EXPECT_EQ(text_of(short_one.error()),
              "invalid length " + std::to_string(n - 1) + ", expected " + c.name);
    Json longer = Json::parse(as_array(c.text));
    // One extra value is not reported as a wrong length: reading stops after the expected elements
    // and the rest counts as trailing characters.
    longer.push_back(1);
    auto long_one = c.read(longer.dump());
    ASSERT_FALSE(long_one.ok()) << c.name;
    EXPECT_EQ(text_of(long_one.error()), "trailing characters");
  }
  // The array form gives the same record as the object form; optional members may be null.
  EXPECT_EQ(*key_file_from_json(as_array(golden("qkey_full.json"))), key_full());
  Json pub = Json::parse(as_array(golden("qpub_minimal.json")));
  // The four nulls put the optional members back in their places, turning the minimal record's 11
  // values into the 15 elements the array form requires; nulls there read as absent.
  pub.insert(pub.begin() + 5, {nullptr, nullptr});
  pub.insert(pub.begin() + 12, nullptr);
  pub.push_back(nullptr);
  EXPECT_EQ(*pub_file_from_json(pub.dump()), pub_minimal());
  // A certificate's nested records may take the array form too.
  Json c = Json::parse(golden("qcert.json"));
  // Validity is given as a two-element array of timestamps.
  c["validity"] = Json::array({"2026-01-02T03:04:05Z", "2027-01-02T03:04:05Z"});
  c["subject_public_key"] = pub;
  // Equality with cert() shows that the fixture certificate embeds the minimal public record with
  // exactly these validity times.
  EXPECT_EQ(*cert_file_from_json(c.dump()), cert());
}

TEST(RecordReaders, WhatMayFollowTheRecord) {
  const std::string key = golden("qkey_full.json");
  // Only whitespace may follow the closing brace.
  EXPECT_TRUE(key_file_from_json(key + "\n\n  \t\r\n").ok());
  // A second value, a stray letter or a lone comma after the record are all refused as "trailing
  // characters".
  for (const std::string& tail : {std::string("{}"), std::string("\n{\"type\":\"qkey\"}"),
                                  std::string(" x"), std::string(",")}) {
    auto r = key_file_from_json(key + tail);
    ASSERT_FALSE(r.ok()) << tail;
    EXPECT_EQ(text_of(r.error()), "trailing characters") << tail;
  }
  // Empty input and input with a leading UTF-8 byte order mark are both refused.
  for (const std::string& bad : {std::string(""), "\xEF\xBB\xBF" + key}) {
    auto r = key_file_from_json(bad);
    EXPECT_FALSE(r.ok());
  }
}

TEST(RecordReaders, TextReadersDoNotCompareTheType) {
  // The public members of a private key file make a public key record whose type stays "qkey".
  auto pub = pub_file_from_json(golden("qkey_full.json"));
  ASSERT_TRUE(pub.ok());
  EXPECT_EQ(pub->type, "qkey");
  EXPECT_EQ(pub->kem_public_key, key_full().kem_public_key);
  EXPECT_TRUE(key_file_from_json(with(golden("qkey_full.json"), "type", "\"qpub\"")).ok());
  // Only the file loaders check the type member; the text readers accept any string there.
  EXPECT_TRUE(tau_file_from_json(with(golden("qtau_full.json"), "type", "\"qkey\"")).ok());
  EXPECT_TRUE(signature_file_from_json(with(golden("qsig_plain.json"), "type", "\"xyz\"")).ok());
  // Nor does the certificate compare the type of the record it embeds.
  Json c = Json::parse(golden("qcert.json"));
  c["subject_public_key"]["type"] = "qkey";
  EXPECT_TRUE(cert_file_from_json(c.dump()).ok());
}

TEST(RecordReaders, NumberRangesOfTauRecords) {
  struct Case {
    const char* raw;
    bool ok;
  };
  // section_count and policy_id are both u8, so they accept 0 to 255 and refuse 256 and -1.
  for (auto [raw, accepted] : {Case{"0", true}, Case{"255", true}, Case{"256", false},
                               Case{"-1", false}}) {
    EXPECT_EQ(tau_file_from_json(with(golden("qtau_full.json"), "section_count", raw)).ok(),
              accepted)
        << raw;
    EXPECT_EQ(tau_secret_from_json(with(golden("tau_secret.json"), "policy_id", raw)).ok(),
              accepted)
        << raw;
  }
  // The secret's members may come in any order, and unknown members are skipped.
  auto extra = tau_secret_from_json(R"({"policy_id":1,"decoding_seed":"s","x":{}})");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(*extra, (TauSecret{"s", 1}));
  // The array form puts the decoding seed first and the policy id second.
  EXPECT_EQ(*tau_secret_from_json(R"(["s", 0])"), (TauSecret{"s", 0}));
  EXPECT_EQ(tau_policy_id("high-assurance"), 2);
}

// ------------------------------------------------------------------ file loaders

TEST(RecordLoaders, TypeCheckAndErrorKinds) {
  TempDir dir;
  using K = CryptoError::Kind;
  struct Case {
    std::string name;
    std::string text;
    std::function<std::optional<CryptoError>(const fs::path&)> load;
    K kind;
    std::string message;
  };
  // Each loader result becomes an optional error, so loaders for different record types fit one
  // Case table.
  auto err = [](auto r) -> std::optional<CryptoError> {
    if (r.ok()) return std::nullopt;
    return r.error();
  };
  auto key = [&](const fs::path& p) { return err(load_key_file(p)); };
  auto pub = [&](const fs::path& p) { return err(load_pub_file(p)); };
  auto crt = [&](const fs::path& p) { return err(load_cert_file(p)); };
  auto tau = [&](const fs::path& p) { return err(load_tau_file(p)); };
  const std::string k = golden("qkey_full.json");
  // Loaders first read the JSON and only then compare the type, case-sensitively. A record that is
  // both malformed and of the wrong type therefore reports the JSON error. Text that is not valid
  // UTF-8 is an I/O error, not a JSON one.
  const Case cases[] = {
      {"upper.qkey", with(k, "type", "\"QKEY\""), key, K::MalformedKey,
       "malformed key: expected type 'qkey', got 'QKEY'"},
      {"pub.qkey", golden("qpub_full.json"), key, K::Json,
       "JSON error: missing field `kdf` at line 20 column 1"},
      {"typed.qkey", with(k, "type", "\"qpub\""), key, K::MalformedKey,
       "malformed key: expected type 'qkey', got 'qpub'"},
      {"key.qpub", k, pub, K::MalformedKey, "malformed key: expected type 'qpub', got 'qkey'"},
      {"pub.qcert", golden("qpub_full.json"), crt, K::Json,
       "JSON error: missing field `serial` at line 20 column 1"},
      {"typed.qcert", with(golden("qcert.json"), "type", "\"qpub\""), crt, K::MalformedKey,
       "malformed key: expected type 'qcert', got 'qpub'"},
      {"key.qtau", with(golden("qtau_full.json"), "type", "\"qkey\""), tau, K::MalformedKey,
       "malformed key: expected type 'qtau', got 'qkey'"},
      // A record both malformed and of the wrong type reports the JSON error.
      {"both.qkey", without(with(k, "type", "\"qpub\""), "created_at"), key, K::Json,
       "JSON error: missing field `created_at`"},
      {"empty.qkey", "", key, K::Json, "JSON error: EOF while parsing a value at line 1 column 0"},
      {"bom.qpub", "\xEF\xBB\xBF" + golden("qpub_full.json"), pub, K::Json,
       "JSON error: expected value at line 1 column 1"},
      {"latin1.qpub", "{\"subject\": \"\xe9\"}", pub, K::Io,
       "I/O error: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    write_file(dir / c.name, c.text);
    auto e = c.load(dir / c.name);
    ASSERT_TRUE(e.has_value()) << c.name;
    EXPECT_EQ(e->kind(), c.kind) << c.name;
    // Messages are compared as prefixes, so a case may leave out the position suffix, as
    // "both.qkey" does. A message shorter than the expected one fails.
    EXPECT_EQ(e->message().substr(0, c.message.size()), c.message) << c.name;
  }
  auto missing = load_pub_file(dir.path() / "nope.qpub");
  ASSERT_FALSE(missing.ok());
  // The operating-system text and code are carried in the message.
  EXPECT_EQ(missing.error().message(), "I/O error: No such file or directory (os error 2)");
  // Loading a directory as a file fails with an I/O kind.
  auto directory = load_cert_file(dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().kind(), K::Io);
}

TEST(RecordLoaders, PublicKeyOfAPrivateKeyFile) {
  // public_key_of copies the public members, sets the type to "qpub" and leaves policy_hash unset.
  QPubFile p = public_key_of(key_full());
  EXPECT_EQ(p.type, "qpub");
  EXPECT_EQ(p.fingerprint, key_full().fingerprint);
  EXPECT_EQ(p.display_name, key_full().display_name);
  EXPECT_FALSE(p.policy_hash.has_value());
  // The same members a reader takes from the private key file's text, type aside.
  QPubFile from_text = *pub_file_from_json(golden("qkey_full.json"));
  // Only the type separates the copied record from what the public reader takes out of the key
  // text.
  from_text.type = "qpub";
  EXPECT_EQ(p, from_text);
}

}  // namespace
}  // namespace quvar::format
