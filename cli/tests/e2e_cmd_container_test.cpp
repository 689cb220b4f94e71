// container inspect and inspect through the built program.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "quvar/cli/output.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/signature.hpp"
#include "quvar/provider/provider.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kHeadingStart = "\x1b[33m\x1b[1m";
const std::string kHeadingEnd = "\x1b[0m\x1b[39m\n";

std::string heading(const std::string& text) {
  return kHeadingStart + text + kHeadingEnd;
}
std::string table(const std::vector<cli::TableRow>& rows) {
  return cli::render_table(rows, false) + "\n";
}
std::string repeat_hex(const std::string& pair, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += pair;
  return s;
}

// A container's bytes laid out field by field. inspect reports without checking, so the
// fields can hold recognisable values.
struct Layout {
  std::uint8_t version = 1;
  std::uint8_t flags = 0x01;
  std::uint8_t tier = 5;
  std::uint16_t suite = 0x0101;
  std::uint16_t cert_type = 0;
  std::uint32_t payload_length = 30;
  bool marker = true;
  std::uint32_t kem_ct_len = 12;
  // After the KEM ciphertext.
  std::string payload = std::string(30, 'P');
  std::string tail = std::string(7, 'S');

  std::string bytes() const {
    std::string b = "QUVAR";
    b += static_cast<char>(version);
    b += static_cast<char>(flags);
    b += static_cast<char>(tier);
    b += '\x01';  // header profile
    put16(b, suite);
    put16(b, cert_type);
    put32(b, payload_length);
    b += std::string(32, '\x11');  // sender
    b += std::string(32, '\x22');  // recipient
    b += std::string(32, '\x33');  // KEM ciphertext digest
    b += std::string(12, '\x44');  // nonce
    b += marker ? "QUVC" : "QUVX";
    b += std::string(16, '\x55');  // header tag
    put32(b, kem_ct_len);
    for (std::uint32_t i = 0; i < kem_ct_len; ++i) b += static_cast<char>(0xa0 + i);
    return b + payload + tail;
  }
  static void put16(std::string& b, std::uint16_t v) {
    b += static_cast<char>(v >> 8);
    b += static_cast<char>(v & 0xff);
  }
  static void put32(std::string& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xff);
  }
};

// The front of an MTE envelope: magic, version, suite, section count, policy, then padding to
// the 43 bytes the report needs.
std::string envelope(std::uint8_t sections, std::uint8_t policy,
                     const std::string& magic = "QMTE") {
  std::string e = magic + "\x01\x02";
  e += '\0';
  e += static_cast<char>(sections);
  e += static_cast<char>(policy);
  return e + std::string(43 - e.size(), '\x66');
}

// The sixteen rows of the default Layout (a signed PQ5 container of 208 bytes).
std::vector<cli::TableRow> default_rows() {
  return {
      {"Magic", "QUVAR"},
      {"Version", "1"},
      {"Flags", "0x01 (SIGNED)"},
      {"Security tier", "5"},
      {"Suite", "PQ5 (0x0101)"},
      {"Payload length", "30 bytes"},
      {"Total size", "198 bytes"},
      {"Sender FP", repeat_hex("11", 32)},
      {"Recipient FP", repeat_hex("22", 32)},
      {"KEM CT digest", repeat_hex("33", 32)},
      {"Nonce", repeat_hex("44", 12)},
      {"QUVC marker", "present at 0x7d"},
      {"Header auth tag", repeat_hex("55", 16)},
      {"KEM CT length", "12 bytes"},
      {"Has signature", "yes"},
      {"Has certificate", "no"},
  };
}

const std::string kDefaultMap =
    "Offset      Size      Field                         Value\n" + std::string(80, '-') + "\n" +
    "0x000000   5         magic                         QUVAR\n"
    "0x000005   1         version                       0x01\n"
    "0x000006   1         flags                         0x01 [\"SIGNED\"]\n"
    "0x000007   1         security_tier                 0x05\n"
    "0x000008   1         header_profile                0x01\n"
    "0x000009   2         suite_id                      0x0101 (PQ5)\n"
    "0x00000b   2         cert_type                     0x0000\n"
    "0x00000d   4         payload_length                30\n"
    "0x000011   32        sender_fingerprint            1111111111111111\xe2\x80\xa6\n"
    "0x000031   32        recipient_fingerprint         2222222222222222\xe2\x80\xa6\n"
    "0x000051   32        kem_ct_digest                 3333333333333333\xe2\x80\xa6\n"
    "0x000071   12        nonce                         4444444444444444\xe2\x80\xa6\n"
    "0x00007d   4         quvc_marker                   QUVC\n"
    "0x000081   16        header_auth_tag               5555555555555555\xe2\x80\xa6\n"
    "0x000091   4         kem_ct_len                    12\n"
    "0x000095   12        kem_ciphertext                a0a1a2a3a4a5a6a7\xe2\x80\xa6\n";

Json default_json() {
  return Json{
      {"cert_type", 0},
      {"flags", 1},
      {"flags_decoded", {"SIGNED"}},
      {"has_certificate", false},
      {"has_mte_envelope", false},
      {"has_signature", true},
      {"header_auth_tag", repeat_hex("55", 16)},
      {"kem_ct_digest", repeat_hex("33", 32)},
      {"kem_ct_len", 12},
      {"magic", "QUVAR"},
      {"mte_policy_id", nullptr},
      {"mte_section_count", nullptr},
      {"nonce", repeat_hex("44", 12)},
      {"payload_length", 30},
      {"quvc_offset", 125},
      {"quvc_present", true},
      {"recipient_fingerprint", repeat_hex("22", 32)},
      {"security_tier", 5},
      {"sender_fingerprint", repeat_hex("11", 32)},
      {"suite_id", 257},
      {"suite_name", "PQ5"},
      {"total_size", 198},
      {"version", 1},
  };
}

using ContainerTest = QuvarTest;

// ---- container inspect ----

TEST_F(ContainerTest, TextReportShowsTheHeaderFieldByField) {
  write_file(tmp() / "msg.quvar", Layout{}.bytes());
  const std::string expected = heading("QuvAr Container: msg.quvar") + table(default_rows());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"container", "inspect", "-i", "msg.quvar"},
        {"container", "inspect", "--input", "msg.quvar", "--hex"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
  }
}

TEST_F(ContainerTest, HeaderMapAndShowOffsetsAddTheFieldMap) {
  write_file(tmp() / "msg.quvar", Layout{}.bytes());
  const std::string expected = heading("QuvAr Container: msg.quvar") + table(default_rows()) +
                               "\n" + heading("Header Field Map:") + kDefaultMap;
  for (const std::string flag : {"--header-map", "--show-offsets"}) {
    SCOPED_TRACE(flag);
    const RunResult r = run({"container", "inspect", "-i", "msg.quvar", flag});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

TEST_F(ContainerTest, JsonHasTheTwentyThreeKeysAndNothingElse) {
  write_file(tmp() / "msg.quvar", Layout{}.bytes());
  const std::string expected = default_json().dump(2) + "\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"container", "inspect", "-i", "msg.quvar", "--json"},
        {"--json", "container", "inspect", "-i", "msg.quvar"},
        {"container", "inspect", "-i", "msg.quvar", "--json", "--header-map", "--show-offsets"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
  }
}

TEST_F(ContainerTest, FlagsMarkerAndSuiteRows) {
  struct Case {
    std::uint8_t flags;
    bool marker;
    std::uint16_t suite;
    std::string flags_row, marker_row, suite_row, has_sig, has_cert;
  };
  const std::vector<Case> cases = {
      {0x00, true, 0x0100, "0x00 (none)", "present at 0x7d", "PQ3 (0x0100)", "no", "no"},
      {0x02, true, 0x0102, "0x02 (CERT)", "present at 0x7d", "PQ5-SLH (0x0102)", "no", "yes"},
      {0x07, false, 0x0101, "0x07 (SIGNED, CERT, MOCK)", "MISSING", "PQ5 (0x0101)", "yes", "yes"},
      {0xf8, true, 0x00ff, "0xf8 (none)", "present at 0x7d", "UNKNOWN(0x00ff) (0x00ff)", "no",
       "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags_row);
    Layout l;
    l.flags = c.flags;
    l.marker = c.marker;
    l.suite = c.suite;
    write_file(tmp() / "c.quvar", l.bytes());
    std::vector<cli::TableRow> rows = default_rows();
    rows[2].second = c.flags_row;
    rows[4].second = c.suite_row;
    rows[11].second = c.marker_row;
    rows[14].second = c.has_sig;
    rows[15].second = c.has_cert;
    const RunResult r = run({"container", "inspect", "-i", "c.quvar"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, heading("QuvAr Container: c.quvar") + table(rows));
  }
}

TEST_F(ContainerTest, MteEnvelopeAddsASecondTable) {
  struct Case {
    std::string payload;
    std::vector<cli::TableRow> mte_rows;
    Json count, policy;
  };
  const std::vector<Case> cases = {
      {envelope(8, 0),
       {{"MTE envelope", "present"}, {"MTE sections", "8"}, {"MTE policy", "default"}},
       8,
       0},
      {envelope(4, 1),
       {{"MTE envelope", "present"}, {"MTE sections", "4"}, {"MTE policy", "archive"}},
       4,
       1},
      {envelope(16, 2),
       {{"MTE envelope", "present"}, {"MTE sections", "16"}, {"MTE policy", "high-assurance"}},
       16,
       2},
      {envelope(1, 9),
       {{"MTE envelope", "present"}, {"MTE sections", "1"}, {"MTE policy", "unknown (9)"}},
       1,
       9},
      // Long enough for an envelope but without its magic: present, nothing more known.
      {envelope(8, 0, "XXXX"), {{"MTE envelope", "present"}}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mte_rows.back().second);
    Layout l;
    l.suite = 0x0200;
    l.flags = 0;
    l.payload = c.payload;
    l.tail = "";
    write_file(tmp() / "m.quvar", l.bytes());
    std::vector<cli::TableRow> rows = default_rows();
    rows[2].second = "0x00 (none)";
    rows[4].second = "MTE-PQ5 (0x0200)";
    rows[6].second = "204 bytes";
    rows[14].second = "no";
    RunResult r = run({"container", "inspect", "-i", "m.quvar"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, heading("QuvAr Container: m.quvar") + table(rows) + table(c.mte_rows));

    r = run({"container", "inspect", "-i", "m.quvar", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["has_mte_envelope"], true);
    EXPECT_EQ(j["mte_section_count"], c.count);
    EXPECT_EQ(j["mte_policy_id"], c.policy);
  }
}

TEST_F(ContainerTest, OtherSuitesNeverShowAnEnvelope) {
  Layout l;
  l.payload = envelope(8, 0);  // an envelope's bytes, but the header names PQ5
  write_file(tmp() / "p.quvar", l.bytes());
  RunResult r = run({"container", "inspect", "-i", "p.quvar"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("MTE"), std::string::npos);
  r = run({"container", "inspect", "-i", "p.quvar", "--json"});
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["has_mte_envelope"], false);
  EXPECT_TRUE(j["mte_section_count"].is_null());
  EXPECT_TRUE(j["mte_policy_id"].is_null());
}

TEST_F(ContainerTest, RealSealedContainersAreReported) {
  auto provider = provider::select_provider();
  ASSERT_TRUE(provider.ok());
  auto keys = (*provider)->kem_keypair(crypto::SuiteId::MtePq5);
  ASSERT_TRUE(keys.ok());
  Fingerprint fp;
  std::fill(fp.begin(), fp.end(), 0xab);
  std::array<std::uint8_t, 32> seed;
  seed.fill(0x07);
  const std::string text = "a real message";
  format::SealRequest request;
  request.recipient_kem_public_key = keys->public_key;
  request.recipient_fingerprint = fp;
  request.plaintext = as_bytes(text);
  request.provider = provider->get();
  request.decoding_seed = format::View32(seed);
  request.binding_fingerprint = fp;
  request.section_count = 8;
  request.suite_id = crypto::SuiteId::MtePq5;
  auto sealed = format::seal_container(request);
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  write_file(tmp() / "real.quvar", std::string(as_text(*sealed)));

  const RunResult r = run({"container", "inspect", "-i", "real.quvar", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["suite_name"], "MTE-PQ5");
  EXPECT_EQ(j["kem_ct_len"], 1568);  // Kyber1024
  EXPECT_EQ(j["total_size"], sealed->size());
  EXPECT_EQ(j["recipient_fingerprint"], repeat_hex("ab", 32));
  EXPECT_EQ(j["sender_fingerprint"], repeat_hex("00", 32));
  EXPECT_EQ(j["quvc_present"], true);
  EXPECT_EQ(j["has_signature"], false);
  EXPECT_EQ(j["mte_section_count"], 8);
  EXPECT_EQ(j["mte_policy_id"], 0);
}

TEST_F(ContainerTest, ArmoredContainersAreDecodedWhateverTheLabel) {
  const std::string raw = Layout{}.bytes();
  write_file(tmp() / "msg.quvar.asc",
             format::armor_encode(as_bytes(raw), format::ArmorKind::PublicKey));
  RunResult r = run({"container", "inspect", "-i", "msg.quvar.asc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, heading("QuvAr Container: msg.quvar.asc") + table(default_rows()));
  r = run({"container", "inspect", "-i", "msg.quvar.asc", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, default_json().dump(2) + "\n");
}

TEST_F(ContainerTest, RefusalsNameTheirCause) {
  Layout bad_magic;
  std::string bad_magic_bytes = bad_magic.bytes();
  bad_magic_bytes[4] = 'X';
  write_file(tmp() / "short.quvar", Layout{}.bytes().substr(0, 148));
  write_file(tmp() / "magic.quvar", bad_magic_bytes);
  write_file(tmp() / "empty.quvar", "");
  write_file(tmp() / "latin1.asc",
             "-----BEGIN QUVAR MESSAGE-----\n\xe9\n-----END QUVAR MESSAGE-----\n");
  write_file(tmp() / "mismatch.asc",
             "-----BEGIN QUVAR MESSAGE-----\naGVsbG8K\n-----END QUVAR SIGNATURE-----\n");
  write_file(tmp() / "hello.asc",
             format::armor_encode(as_bytes("hello"), format::ArmorKind::Message));
  fs::create_directory(tmp() / "adir");
  struct Case {
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"short.quvar",
       "inspect failed: malformed container: data too short: 148 bytes (need at least 149)"},
      {"empty.quvar",
       "inspect failed: malformed container: data too short: 0 bytes (need at least 149)"},
      {"magic.quvar", "inspect failed: malformed container: bad magic: not a QUVAR container"},
      {"latin1.asc", "file is not valid UTF-8"},
      {"mismatch.asc",
       "dearmor failed: malformed key: armor type mismatch: BEGIN 'QUVAR MESSAGE' vs END "
       "'QUVAR SIGNATURE'"},
      {"hello.asc",
       "inspect failed: malformed container: data too short: 5 bytes (need at least 149)"},
      {"missing.quvar", "failed to read missing.quvar"},
      {"adir", "failed to read adir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const RunResult r = run({"container", "inspect", "-i", c.input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
  }
}

// ---- inspect ----

// The identity fingerprint of the sample key's identity and (short, made-up) keys.
std::string sample_fingerprint() {
  return hex_encode(crypto::identity_fingerprint({"alice@example.org", "Alice", std::nullopt},
                                                 crypto::SuiteId::PQ5, as_bytes("KEMPUB"),
                                                 as_bytes("SIGPUB")));
}

format::QKeyFile sample_key() {
  format::QKeyFile k;
  k.suite_id = 0x0101;
  k.suite_name = "PQ5";
  k.subject = "alice@example.org";
  k.display_name = "Alice";
  k.key_id = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e";
  k.fingerprint = sample_fingerprint();
  k.kdf.salt = "c2FsdHNhbHRzYWx0c2FsdA==";
  k.kem_secret_encrypted.nonce = "bm9uY2Vub25jZTEy";
  k.kem_secret_encrypted.ciphertext = "a2VtLXNlY3JldA==";
  k.sig_secret_encrypted.nonce = "MTIzNDU2Nzg5MDEy";
  k.sig_secret_encrypted.ciphertext = "c2lnLXNlY3JldA==";
  k.kem_public_key = "S0VNUFVC";
  k.sig_public_key = "U0lHUFVC";
  k.key_usage.bits =
      crypto::KeyUsage::kVerify | crypto::KeyUsage::kEncrypt | crypto::KeyUsage::kSign;
  k.created_at = "2026-01-02T03:04:05Z";
  k.expires_at = "2027-01-02T03:04:05Z";
  return k;
}

format::QCertFile sample_cert() {
  format::QCertFile c;
  c.serial = "0123456789abcdef";
  c.issuer = "ca@example.org";
  c.subject = "alice@example.org";
  c.suite_id = 0x0100;
  c.suite_name = "PQ3";
  c.subject_public_key = format::public_key_of(sample_key());
  c.validity = {"2026-01-02T03:04:05Z", "2027-01-02T03:04:05Z"};
  c.key_usage.bits = crypto::KeyUsage::kEncrypt;
  c.certificate_fingerprint = repeat_hex("c4", 32);
  c.issuer_signature = "U0lHTkFUVVJF";
  c.signature_algorithm = "ML-DSA-65";
  c.self_signed = false;
  return c;
}

format::SignatureFile sample_signature() {
  format::SignatureFile s;
  s.suite_id = 0x0102;
  s.suite_name = "PQ5-SLH";
  s.algorithm = "SLH-DSA-SHAKE-256s";
  s.signer_fingerprint = repeat_hex("5e", 32);
  s.created_at = "2026-03-04T05:06:07Z";
  s.signature = "c2lnbmF0dXJl";
  return s;
}

const std::vector<cli::TableRow> kKeyRows = {
    {"Subject", "alice@example.org"},
    {"Suite", "PQ5 (0x0101)"},
    {"Key ID", "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e"},
    {"Fingerprint", sample_fingerprint()},
    {"Usage", "encrypt, sign, verify"},
    {"Created", "2026-01-02T03:04:05Z"},
};

TEST_F(ContainerTest, InspectReportsAPrivateKey) {
  format::QKeyFile key = sample_key();
  write_file(tmp() / "alice.qkey", format::key_file_to_json(key));
  RunResult r = run({"inspect", "alice.qkey"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, heading("Private Key: alice.qkey") + table(kKeyRows));

  Json expected = {
      {"type", "qkey"},
      {"version", "1.0"},
      {"subject", "alice@example.org"},
      {"suite_id", 257},
      {"suite_name", "PQ5"},
      {"key_id", "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e"},
      {"fingerprint", sample_fingerprint()},
      {"key_usage", {"encrypt", "sign", "verify"}},
      {"created_at", "2026-01-02T03:04:05Z"},
      {"expires_at", "2027-01-02T03:04:05Z"},
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"inspect", "alice.qkey", "--json"},
        {"--json", "inspect", "alice.qkey"}}) {
    r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.dump(2) + "\n");
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
  }

  key.expires_at.reset();
  write_file(tmp() / "alice.qkey", format::key_file_to_json(key));
  r = run({"inspect", "alice.qkey", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  expected["expires_at"] = nullptr;
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
}

TEST_F(ContainerTest, InspectReportsAPublicKey) {
  format::QPubFile pub = format::public_key_of(sample_key());
  pub.expires_at.reset();
  write_file(tmp() / "alice.qpub", format::pub_file_to_json(pub));
  RunResult r = run({"inspect", "alice.qpub"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, heading("Public Key: alice.qpub") + table(kKeyRows));

  // The record in its own field order (not sorted), absent fields left out.
  r = run({"inspect", "alice.qpub", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, format::pub_file_to_json(pub) + "\n");
  EXPECT_EQ(r.out.rfind("{\n  \"type\": \"qpub\",\n  \"version\": \"1.0\",", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("expires_at"), std::string::npos);
  EXPECT_EQ(r.out.find("policy_hash"), std::string::npos);
  EXPECT_EQ(Json::parse(r.out)["display_name"], "Alice");
}

TEST_F(ContainerTest, InspectReportsACertificate) {
  write_file(tmp() / "alice.qcert", format::cert_file_to_json(sample_cert()));
  RunResult r = run({"inspect", "alice.qcert"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            heading("Certificate: alice.qcert") + table({{"Issuer", "ca@example.org"},
                                                         {"Subject", "alice@example.org"},
                                                         {"Suite", "PQ3"},
                                                         {"Serial", "0123456789abcdef"},
                                                         {"Not before", "2026-01-02T03:04:05Z"},
                                                         {"Not after", "2027-01-02T03:04:05Z"},
                                                         {"Self-signed", "no"},
                                                         {"Fingerprint", repeat_hex("c4", 32)},
                                                         {"Sig algorithm", "ML-DSA-65"}}));

  r = run({"inspect", "alice.qcert", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json expected = {
      {"type", "qcert"},
      {"issuer", "ca@example.org"},
      {"subject", "alice@example.org"},
      {"suite_name", "PQ3"},
      {"serial", "0123456789abcdef"},
      {"not_before", "2026-01-02T03:04:05Z"},
      {"not_after", "2027-01-02T03:04:05Z"},
      {"self_signed", false},
      {"fingerprint", repeat_hex("c4", 32)},
      {"algorithm", "ML-DSA-65"},
  };
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
}

TEST_F(ContainerTest, InspectReportsASignature) {
  format::SignatureFile sig = sample_signature();
  write_file(tmp() / "doc.qsig", format::signature_file_to_json(sig));
  RunResult r = run({"inspect", "doc.qsig"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            heading("Signature File: doc.qsig") + table({{"Suite", "PQ5-SLH"},
                                                         {"Algorithm", "SLH-DSA-SHAKE-256s"},
                                                         {"Signer FP", repeat_hex("5e", 32)},
                                                         {"Created", "2026-03-04T05:06:07Z"}}));

  sig.context = "release 1.2";
  write_file(tmp() / "doc.qsig", format::signature_file_to_json(sig));
  r = run({"inspect", "doc.qsig", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"type\": \"qsig\",\n  \"version\": \"1.0\",\n  \"suite_id\": 258,\n"
            "  \"suite_name\": \"PQ5-SLH\",\n  \"algorithm\": \"SLH-DSA-SHAKE-256s\",\n"
            "  \"signer_fingerprint\": \"" +
                repeat_hex("5e", 32) +
                "\",\n"
                "  \"created_at\": \"2026-03-04T05:06:07Z\",\n  \"context\": \"release 1.2\",\n"
                "  \"signature\": \"c2lnbmF0dXJl\"\n}\n");
}

TEST_F(ContainerTest, InspectHandsEveryOtherFileToTheContainerReport) {
  const std::string raw = Layout{}.bytes();
  const std::string armored_pub =
      format::armor_encode(as_bytes(format::pub_file_to_json(format::public_key_of(sample_key()))),
                           format::ArmorKind::PublicKey);
  write_file(tmp() / "msg.quvar", raw);
  write_file(tmp() / "msg", raw);
  write_file(tmp() / "msg.bin", raw);
  write_file(tmp() / "msg.quvar.asc",
             format::armor_encode(as_bytes(raw), format::ArmorKind::Message));
  // Record kinds are matched case-sensitively, and armored records are not records.
  write_file(tmp() / "ALICE.QKEY", format::key_file_to_json(sample_key()));
  write_file(tmp() / "alice.qpub.asc", armored_pub);

  for (const std::string name : {"msg.quvar", "msg", "msg.bin", "msg.quvar.asc"}) {
    SCOPED_TRACE(name);
    RunResult r = run({"inspect", name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, heading("QuvAr Container: " + name) + table(default_rows()));
    r = run({"inspect", name, "--header-map"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, heading("QuvAr Container: " + name) + table(default_rows()) + "\n" +
                         heading("Header Field Map:") + kDefaultMap);
    r = run({"inspect", name, "--json", "--header-map"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, default_json().dump(2) + "\n");
  }
  for (const std::string name : {"ALICE.QKEY", "alice.qpub.asc"}) {
    SCOPED_TRACE(name);
    const RunResult r = run({"inspect", name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: inspect failed: malformed container: bad magic: not a QUVAR container\n");
  }
}

TEST_F(ContainerTest, InspectRefusalsOfRecordFiles) {
  format::QKeyFile wrong_type = sample_key();
  wrong_type.type = "qpub";
  write_file(tmp() / "bad.qkey", "{ not json");
  write_file(tmp() / "typed.qkey", format::key_file_to_json(wrong_type));
  write_file(tmp() / "bad.qpub", format::key_file_to_json(sample_key()));
  write_file(tmp() / "bad.qcert", format::pub_file_to_json(format::public_key_of(sample_key())));
  write_file(tmp() / "bad.qsig", "{\"type\": \"qsig\"}");
  write_file(tmp() / "latin1.qsig", "\xe9");
  struct Case {
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bad.qkey", "failed to load bad.qkey"},
      {"typed.qkey", "failed to load typed.qkey"},
      {"missing.qkey", "failed to load missing.qkey"},
      {"bad.qpub", "failed to load bad.qpub"},
      {"bad.qcert", "failed to load bad.qcert"},
      {"missing.qcert", "failed to load missing.qcert"},
      {"bad.qsig", "failed to parse signature file"},
      {"latin1.qsig", "failed to read latin1.qsig"},
      {"missing.qsig", "failed to read missing.qsig"},
      {"missing.quvar", "failed to read missing.quvar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    for (const std::string json : {"", "--json"}) {
      std::vector<std::string> args = {"inspect", c.input};
      if (!json.empty()) args.push_back(json);
      const RunResult r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: " + c.message + "\n");
    }
  }
}

TEST_F(ContainerTest, NeedsNoConfigurationOrProvider) {
  write_file(tmp() / "bad.toml", "not = [toml");
  write_file(tmp() / "msg.quvar", Layout{}.bytes());
  write_file(tmp() / "doc.qsig", format::signature_file_to_json(sample_signature()));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"container", "inspect", "-i", "msg.quvar"},
        {"inspect", "msg.quvar"},
        {"inspect", "doc.qsig"}}) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> full = {"--config", "bad.toml", "--provider", "nonsense"};
    full.insert(full.end(), args.begin(), args.end());
    const RunResult r = run(full);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace quvar::testing
