// inspect through the built program: key, certificate and signature files, and every other
// file handed to the container report.
#include "container_fixture.hpp"

namespace quvar::testing::container_e2e {
namespace {

// ---- inspect ----

// The identity fingerprint of the sample key's identity and (short, made-up) keys.
std::string sample_fingerprint() {
  // The same fixed inputs are used on every call, so the key record, the expected text row and the
  // expected JSON all carry one identical hex string.
  return hex_encode(crypto::identity_fingerprint({"alice@example.org", "Alice", std::nullopt},
                                                 crypto::SuiteId::PQ5, as_bytes("KEMPUB"),
                                                 as_bytes("SIGPUB")));
}

// A private key record with every optional field filled in. Inspect never needs the salt or the
// encrypted secrets; the tests only check that they stay out of the output.
format::QKeyFile sample_key() {
  format::QKeyFile k;
  // 0x0101 appears as "PQ5 (0x0101)" in the text table and as the decimal 257 in the JSON summary.
  k.suite_id = 0x0101;
  k.suite_name = "PQ5";
  k.subject = "alice@example.org";
  k.display_name = "Alice";
  k.key_id = "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e";
  k.fingerprint = sample_fingerprint();
  k.kdf.salt = "c2FsdHNhbHRzYWx0c2FsdA==";
  k.kem_secret_encrypted.nonce = "bm0hP0Vke85qRKEx";
  k.kem_secret_encrypted.ciphertext = "a2EkZSYhD3LdqF==";
  k.sig_secret_encrypted.nonce = "MTZoWYP8Xkw0DDWk";
  k.sig_secret_encrypted.ciphertext = "c2soGNEjV0GvzW==";
  k.kem_public_key = "S0VNUFVC";
  k.sig_public_key = "U0lHUFVC";
  // The bits are ORed as verify, encrypt, sign, but the report lists them as encrypt, sign,
  // verify. The printed order therefore does not follow the order in which the bits were set.
  k.key_usage.bits =
      crypto::KeyUsage::kVerify | crypto::KeyUsage::kEncrypt | crypto::KeyUsage::kSign;
  k.created_at = "2026-01-02T03:04:05Z";
  // kKeyRows has no expiry row, so this value is seen only in the JSON form.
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
  // The certificate embeds the public half of sample_key, but neither certificate report below
  // shows it.
  c.subject_public_key = format::public_key_of(sample_key());
  c.validity = {"2026-01-02T03:04:05Z", "2027-01-02T03:04:05Z"};
  // Neither the certificate table nor its JSON has a usage entry, so this value is never checked.
  c.key_usage.bits = crypto::KeyUsage::kEncrypt;
  c.certificate_fingerprint = repeat_hex("c4", 32);
  c.issuer_signature = "U0lHTkFUVVJF";
  c.signature_algorithm = "ML-DSA-65";
  c.self_signed = false;
  return c;
}

// The signature record leaves context unset; InspectReportsASignature adds one later to see where
// it lands in the JSON.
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

// These rows are expected for both the private and the public key report. Both print the same six
// rows, with no display name and no expiry.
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
  // The text form is the heading followed by the table, and stderr stays empty.
  EXPECT_EQ(r.out, heading("Private Key: alice.qkey") + table(kKeyRows));

  // The private key JSON is a summary. It drops display_name, kdf, both encrypted secrets and the
  // public keys, and it turns the usage bits into a list of names.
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
  // The global --json flag is accepted both after the file name and before the subcommand, and
  // both forms must print the same output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"inspect", "alice.qkey", "--json"},
        {"--json", "inspect", "alice.qkey"}}) {
    r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.dump(2) + "\n");
    // No part of the output may contain "secret", which catches any leak of the
    // kem_secret_encrypted or sig_secret_encrypted fields by name.
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
  }

  // With expiry cleared, the private key summary still has expires_at, now as JSON null. The
  // public key form below drops absent fields instead.
  key.expires_at.reset();
  write_file(tmp() / "alice.qkey", format::key_file_to_json(key));
  r = run({"inspect", "alice.qkey", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  expected["expires_at"] = nullptr;
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
}

TEST_F(ContainerTest, InspectReportsAPublicKey) {
  // This is the public form of the same key with expiry cleared. Its text table is exactly the
  // private key's six rows.
  format::QPubFile pub = format::public_key_of(sample_key());
  pub.expires_at.reset();
  write_file(tmp() / "alice.qpub", format::pub_file_to_json(pub));
  RunResult r = run({"inspect", "alice.qpub"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, heading("Public Key: alice.qpub") + table(kKeyRows));

  // The record in its own field order (not sorted), absent fields left out.
  r = run({"inspect", "alice.qpub", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The public key JSON is the record's own serialisation plus a newline, not a rebuilt summary.
  EXPECT_EQ(r.out, format::pub_file_to_json(pub) + "\n");
  // rfind with position 0 works as a prefix test: the output must start with type and then
  // version, indented by two spaces.
  EXPECT_EQ(r.out.rfind("{\n  \"type\": \"qpub\",\n  \"version\": \"1.0\",", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("expires_at"), std::string::npos);
  // policy_hash is never set on this record, so, like expires_at, it must be absent rather than
  // null.
  EXPECT_EQ(r.out.find("policy_hash"), std::string::npos);
  // display_name is kept here, although the private key summary leaves it out.
  EXPECT_EQ(Json::parse(r.out)["display_name"], "Alice");
}

TEST_F(ContainerTest, InspectReportsACertificate) {
  write_file(tmp() / "alice.qcert", format::cert_file_to_json(sample_cert()));
  RunResult r = run({"inspect", "alice.qcert"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The certificate table names the suite without its hex id and prints self_signed false as "no".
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
  // The certificate JSON renames fields: certificate_fingerprint becomes fingerprint,
  // signature_algorithm becomes algorithm, and validity is split into not_before and not_after. It
  // has no version or suite_id key.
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
  // With context unset, the text table has only these four rows.
  EXPECT_EQ(r.out,
            heading("Signature File: doc.qsig") + table({{"Suite", "PQ5-SLH"},
                                                         {"Algorithm", "SLH-DSA-SHAKE-256s"},
                                                         {"Signer FP", repeat_hex("5e", 32)},
                                                         {"Created", "2026-03-04T05:06:07Z"}}));

  // Setting the optional context shows its place in the record order: between created_at and
  // signature.
  sig.context = "release 1.2";
  write_file(tmp() / "doc.qsig", format::signature_file_to_json(sig));
  r = run({"inspect", "doc.qsig", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The output is compared byte for byte. 0x0102 is written as 258, and the signature value itself
  // is printed, unlike the certificate's issuer signature.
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
  // A name with no exact lower-case record extension falls through to the container report,
  // whatever it ends in.
  const std::string raw = Layout{}.bytes();
  const std::string armored_pub =
      format::armor_encode(as_bytes(format::pub_file_to_json(format::public_key_of(sample_key()))),
                           format::ArmorKind::PublicKey);
  write_file(tmp() / "msg.quvar", raw);
  write_file(tmp() / "msg", raw);
  write_file(tmp() / "msg.bin", raw);
  // An armored container is dearmored first, so its report matches the raw one; the heading still
  // uses the file name as given.
  write_file(tmp() / "msg.quvar.asc",
             format::armor_encode(as_bytes(raw), format::ArmorKind::Message));
  // Record kinds are matched case-sensitively, and armored records are not records.
  write_file(tmp() / "ALICE.QKEY", format::key_file_to_json(sample_key()));
  // An armored public key also takes the container path. Dearmoring succeeds, but the key's JSON
  // text then fails the magic check.
  write_file(tmp() / "alice.qpub.asc", armored_pub);

  for (const std::string name : {"msg.quvar", "msg", "msg.bin", "msg.quvar.asc"}) {
    SCOPED_TRACE(name);
    RunResult r = run({"inspect", name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, heading("QuvAr Container: " + name) + table(default_rows()));
    // --header-map appends a blank line, a second heading and the field map after the table.
    r = run({"inspect", name, "--header-map"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, heading("QuvAr Container: " + name) + table(default_rows()) + "\n" +
                         heading("Header Field Map:") + kDefaultMap);
    // With --json, --header-map adds nothing and the output equals the plain container JSON.
    r = run({"inspect", name, "--json", "--header-map"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, default_json().dump(2) + "\n");
  }
  for (const std::string name : {"ALICE.QKEY", "alice.qpub.asc"}) {
    SCOPED_TRACE(name);
    const RunResult r = run({"inspect", name});
    // Each file with a record kind the report does not recognise fails as a container, with exit
    // status 1 and nothing on stdout.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: inspect failed: malformed container: bad magic: not a QUVAR container\n");
  }
}

TEST_F(ContainerTest, InspectRefusalsOfRecordFiles) {
  format::QKeyFile wrong_type = sample_key();
  // This is valid key JSON whose type says qpub. Loading it as .qkey checks the type and refuses
  // it.
  wrong_type.type = "qpub";
  write_file(tmp() / "bad.qkey", "{ not json");
  write_file(tmp() / "typed.qkey", format::key_file_to_json(wrong_type));
  // A private key under a .qpub name and a public key under .qcert are both refused, so the
  // extension fixes which record kind must be inside.
  write_file(tmp() / "bad.qpub", format::key_file_to_json(sample_key()));
  write_file(tmp() / "bad.qcert", format::pub_file_to_json(format::public_key_of(sample_key())));
  // This is well-formed JSON with only a type field. The read succeeds and the parse fails, and
  // that message does not name the file.
  write_file(tmp() / "bad.qsig", "{\"type\": \"qsig\"}");
  // A lone 0xe9 byte is not valid UTF-8, so the file fails at the read step and the parse never
  // runs.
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
    // The empty string means running without the flag; the status and error text must be the same
    // either way.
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
  // An unparsable config file and an unknown provider name are passed as global options. Every
  // inspect form must still exit 0 with an empty stderr, so none of them may load either one.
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
}  // namespace quvar::testing::container_e2e
