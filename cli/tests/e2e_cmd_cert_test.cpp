// The cert command through the built program: issue, inspect, verify and fingerprint.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "quvar/cli/output.hpp"
#include "signing_fixture.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;
using crypto::SuiteId;

class CertTest : public QuvarTest {
 protected:
  // Every test starts with Alice's key bundle under tmp()/keys, created through the PQ5 default of
  // make_bundle.
  CertTest() : alice(make_bundle(tmp() / "keys", "alice", "alice@example.org")) {}

  // cert issue with Alice as issuer and her passphrase file, plus `extra`.
  RunResult issue(std::vector<std::string> extra, const Bundle* issuer = nullptr) {
    // With no issuer given, Alice's key and passphrase file are used.
    const Bundle& i = issuer ? *issuer : alice;
    std::vector<std::string> args = {"cert",
                                     "issue",
                                     "--issuer-key",
                                     i.key_path.string(),
                                     "--passphrase-file",
                                     i.pass_path.string()};
    // Test-specific flags follow the issuer options, so a test can add --out, --suite or a global
    // flag after the subcommand.
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
  // Throws with the path when the file does not load, so a test body that depends on the
  // certificate stops with a readable message.
  static format::QCertFile load(const fs::path& p) {
    auto c = format::load_cert_file(p);
    if (!c) throw std::runtime_error("cert does not load: " + p.string());
    return std::move(c).value();
  }
  // Each call overwrites tmp()/v.qcert, so the tampered variants in one test can be verified one
  // after another through the same path.
  RunResult verify(const format::QCertFile& c, bool json = false) {
    save_cert(tmp() / "v.qcert", c);
    std::vector<std::string> args = {"cert", "verify", (tmp() / "v.qcert").string()};
    if (json) args.push_back("--json");
    return run(args);
  }

  Bundle alice;
};

TEST_F(CertTest, SelfSignedIssueWritesTheRecordAndVerifies) {
  // The two clock readings bracket the run, so not_before must fall between them.
  const std::uint64_t before = now_unix();
  auto r = issue({"--self-signed", "--out", "alice.qcert"});
  const std::uint64_t after = now_unix();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const fs::path out = tmp() / "alice.qcert";
  // The certificate file is expected at 0644; no special umask is set in this fixture.
  EXPECT_EQ(mode_of(out), 0644u);
  const auto c = load(out);

  EXPECT_EQ(c.type, "qcert");
  EXPECT_EQ(c.version, "1.0");
  // The serial is 16 lower-case hex characters.
  EXPECT_TRUE(std::regex_match(c.serial, std::regex("[0-9a-f]{16}"))) << c.serial;
  EXPECT_EQ(c.issuer, "alice@example.org");
  EXPECT_EQ(c.subject, "alice@example.org");
  // 0x0101 is the suite id this test pairs with the name PQ5.
  EXPECT_EQ(c.suite_id, 0x0101);
  EXPECT_EQ(c.suite_name, "PQ5");
  EXPECT_EQ(c.subject_public_key, format::public_key_of(alice.key));
  EXPECT_FALSE(c.subject_public_key.policy_hash.has_value());
  EXPECT_EQ(crypto::key_usage_to_names(c.key_usage),
            (std::vector<std::string>{"encrypt", "verify"}));
  // The stored fingerprint must equal one recomputed from the loaded fields.
  EXPECT_EQ(c.certificate_fingerprint, format::compute_certificate_fingerprint(c));
  EXPECT_EQ(c.signature_algorithm, "ML-DSA-87");
  EXPECT_TRUE(c.self_signed);
  const auto nb = *format::parse_utc_timestamp(c.validity.not_before);
  const auto na = *format::parse_utc_timestamp(c.validity.not_after);
  EXPECT_GE(nb, before);
  EXPECT_LE(nb, after);
  // The validity window is exactly 365 days long.
  EXPECT_EQ(na, nb + 365 * kDay);

  EXPECT_EQ(r.out, green("Certificate written to alice.qcert") + "\n" +
                       table({{"Issuer", c.issuer},
                              {"Subject", c.subject},
                              {"Suite", "PQ5"},
                              {"Serial", c.serial},
                              {"Not before", c.validity.not_before},
                              {"Not after", c.validity.not_after},
                              {"Fingerprint", c.certificate_fingerprint}}));

  r = run({"cert", "verify", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, green("Certificate signature is VALID.") + "\n" +
                       table({{"Issuer", c.issuer},
                              {"Subject", c.subject},
                              {"Fingerprint", c.certificate_fingerprint}}));

  r = run({"--json", "cert", "verify", out.string()});
  EXPECT_EQ(r.status, 0);
  // JSON keys come out in alphabetical order with two-space indentation.
  EXPECT_EQ(r.out, "{\n  \"fingerprint\": \"" + c.certificate_fingerprint +
                       "\",\n  \"issuer\": \"alice@example.org\",\n  \"subject\": "
                       "\"alice@example.org\",\n  \"valid\": true\n}\n");
}

TEST_F(CertTest, EverySuiteSignsWithItsOwnAlgorithm) {
  struct Case {
    SuiteId suite;
    const char* name;
    const char* algorithm;
  };
  for (const Case& c : {Case{SuiteId::PQ3, "PQ3", "ML-DSA-65"},
                        Case{SuiteId::PQ5Slh, "PQ5-SLH", "SLH-DSA-SHAKE-256s"},
                        Case{SuiteId::MtePq5, "MTE-PQ5", "ML-DSA-87"}}) {
    const Bundle b =
        make_bundle(tmp() / c.name, "k", std::string(c.name) + "@example.org", c.suite);
    // The global --suite plays no part: the issuer's suite signs.
    auto r =
        issue({"--self-signed", "--out", std::string(c.name) + ".qcert", "--suite", "pq5"}, &b);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    const auto cert = load(tmp() / (std::string(c.name) + ".qcert"));
    // The number stored in the certificate must match suite_number for the issuer's suite.
    EXPECT_EQ(cert.suite_id, crypto::suite_number(c.suite)) << c.name;
    EXPECT_EQ(cert.signature_algorithm, c.algorithm) << c.name;
    EXPECT_EQ(r.out, green("Certificate written to " + std::string(c.name) + ".qcert") + "\n" +
                         table({{"Issuer", cert.issuer},
                                {"Subject", cert.subject},
                                {"Suite", c.name},
                                {"Serial", cert.serial},
                                {"Not before", cert.validity.not_before},
                                {"Not after", cert.validity.not_after},
                                {"Fingerprint", cert.certificate_fingerprint}}));
    r = run({"cert", "verify", (tmp() / (std::string(c.name) + ".qcert")).string()});
    EXPECT_EQ(r.status, 0) << c.name << r.err;
  }
}

TEST_F(CertTest, SubjectKeyChoiceAndSelfSignedMarking) {
  const Bundle bob = make_bundle(tmp() / "keys", "bob", "bob@example.org");

  // For another person's key: unchanged since issue, yet only the subject's own key could
  // verify the issuer's signature.
  ASSERT_EQ(issue({"--subject-pub", bob.pub_path.string(), "--out", "bob.qcert"}).status, 0);
  auto c = load(tmp() / "bob.qcert");
  EXPECT_EQ(c.issuer, "alice@example.org");
  EXPECT_EQ(c.subject, "bob@example.org");
  EXPECT_EQ(c.subject_public_key, bob.pub);
  EXPECT_FALSE(c.self_signed);
  auto r = run({"cert", "verify", (tmp() / "bob.qcert").string()});
  // Status 7 marks an INVALID verdict: stdout stays empty and the red verdict line goes to stderr.
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, red("Certificate signature is INVALID.") + "\n");

  // --subject-pub wins over --self-signed, which still marks the certificate.
  ASSERT_EQ(issue({"--subject-pub", bob.pub_path.string(), "--self-signed", "--out", "both.qcert"})
                .status,
            0);
  c = load(tmp() / "both.qcert");
  EXPECT_EQ(c.subject, "bob@example.org");
  EXPECT_TRUE(c.self_signed);

  // The issuer's own public key file: equal names make it self-signed, and it verifies.
  ASSERT_EQ(issue({"--subject-pub", alice.pub_path.string(), "--out", "own.qcert"}).status, 0);
  c = load(tmp() / "own.qcert");
  EXPECT_TRUE(c.self_signed);
  EXPECT_EQ(run({"cert", "verify", (tmp() / "own.qcert").string()}).status, 0);
}

TEST_F(CertTest, DefaultOutputNameComesFromTheSubject) {
  struct Case {
    std::string subject;
    std::string file;
  };
  // Each character that is neither a letter nor a digit becomes an underscore: "team-a/ops 2"
  // gives "team-a_ops_2", with the hyphen kept. An empty subject leaves only ".qcert".
  const std::vector<Case> cases = {
      {"team-a/ops 2", "team-a_ops_2.qcert"},
      {"j\xC3\xBCrgen.m@\xE4\xBE\x8B\xE3\x81\x88.jp",
       "j\xC3\xBCrgen_m_\xE4\xBE\x8B\xE3\x81\x88_jp.qcert"},
      {"x\xC2\xB2+1", "x\xC2\xB2_1.qcert"},  // a superscript digit is a digit
      {"", ".qcert"},
  };
  // A counter gives each bundle its own key name inside the shared directory.
  int n = 0;
  for (const auto& c : cases) {
    const Bundle b = make_bundle(tmp() / "k", "k" + std::to_string(n++), c.subject);
    auto r = issue({"--self-signed"}, &b);
    ASSERT_EQ(r.status, 0) << c.file << r.err;
    EXPECT_TRUE(fs::exists(tmp() / c.file)) << c.file;
    // Only the first line of stdout is compared; the table after it is checked elsewhere.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), green("Certificate written to " + c.file));
    EXPECT_EQ(mode_of(tmp() / c.file), 0644u);
  }
}

TEST_F(CertTest, UsageNamesAreTrimmedMatchedLooselyAndUnknownOnesDropped) {
  // Usage names are trimmed and matched without case, and "bogus" is dropped without an error.
  ASSERT_EQ(
      issue({"--self-signed", "--usage", " Encrypt , bogus,verify ", "--out", "u.qcert"}).status,
      0);
  EXPECT_EQ(crypto::key_usage_to_names(load(tmp() / "u.qcert").key_usage),
            (std::vector<std::string>{"encrypt", "verify"}));
  // An empty entry between commas is ignored; the result lists names in key_usage_to_names order,
  // not in input order.
  ASSERT_EQ(issue({"--self-signed", "--usage", "SIGN,,decrypt", "--out", "v.qcert"}).status, 0);
  EXPECT_EQ(crypto::key_usage_to_names(load(tmp() / "v.qcert").key_usage),
            (std::vector<std::string>{"decrypt", "sign"}));
  // White space in the Unicode sense, as keys generate trims it: no-break and em spaces.
  ASSERT_EQ(issue({"--self-signed", "--usage", "\xC2\xA0sign\xE2\x80\x83,\u2028verify\x0b",
                   "--out", "w.qcert"})
                .status,
            0);
  EXPECT_EQ(crypto::key_usage_to_names(load(tmp() / "w.qcert").key_usage),
            (std::vector<std::string>{"sign", "verify"}));
}

TEST_F(CertTest, JsonAndQuietReports) {
  // JSON with the command's or the global flag, whether or not quiet.
  for (const auto& extra :
       {std::vector<std::string>{"--json"}, std::vector<std::string>{"--json", "-q"}}) {
    // The lambda copies the extra flags, appends the issue flags and is called at once, so each
    // loop pass builds its own argument list.
    auto r = issue([&] {
      auto a = extra;
      a.insert(a.end(), {"--self-signed", "--out", "j.qcert"});
      return a;
    }());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto c = load(tmp() / "j.qcert");
    // -q does not suppress the JSON report, which lists fingerprint, issuer, out, serial and
    // subject in key order.
    EXPECT_EQ(r.out, "{\n  \"fingerprint\": \"" + c.certificate_fingerprint +
                         "\",\n  \"issuer\": \"alice@example.org\",\n  \"out\": \"j.qcert\",\n"
                         "  \"serial\": \"" +
                         c.serial + "\",\n  \"subject\": \"alice@example.org\"\n}\n");
  }
  // The global --json before "cert" gives the same JSON form.
  auto r =
      run({"--json", "cert", "issue", "--issuer-key", alice.key_path.string(), "--passphrase-file",
           alice.pass_path.string(), "--self-signed", "--out", "g.qcert"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("{\n  \"fingerprint\": ")) << r.out;

  // -q alone leaves stdout empty, but the certificate is still written.
  r = issue({"-q", "--self-signed", "--out", "q.qcert"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::exists(tmp() / "q.qcert"));
}

TEST_F(CertTest, IssueReplacesAnExistingFileInPlaceAndNeverRepeatsASerial) {
  write_file(tmp() / "c.qcert", "old");
  // The file starts at 0600; after the issue it must be 0644, so the replacement does not keep the
  // old mode.
  fs::permissions(tmp() / "c.qcert", fs::perms(0600));
  ASSERT_EQ(issue({"--self-signed", "--out", "c.qcert"}).status, 0);
  const auto first = load(tmp() / "c.qcert");
  EXPECT_EQ(mode_of(tmp() / "c.qcert"), 0644u);
  ASSERT_EQ(issue({"--self-signed", "--out", "c.qcert"}).status, 0);
  const auto second = load(tmp() / "c.qcert");
  // Every issue draws a new serial, and because the serial is signed, the fingerprint and
  // signature change with it.
  EXPECT_NE(first.serial, second.serial);
  EXPECT_NE(first.certificate_fingerprint, second.certificate_fingerprint);
  EXPECT_NE(first.issuer_signature, second.issuer_signature);
}

TEST_F(CertTest, IssueRefusalsWriteNothing) {
  // A copy of this bundle's key with suite id 0x0999 is written to keys/odd.qkey, so the later
  // case reaches the suite check after unlocking with this bundle's passphrase.
  const Bundle small = make_bundle(tmp() / "keys", "odd", "odd@example.org");
  auto odd_key = small.key;
  odd_key.suite_id = 0x0999;
  ASSERT_TRUE(format::write_key_file(tmp() / "keys" / "odd.qkey", odd_key));
  write_file(tmp() / "wrong.pass", "not the passphrase\n");

  const std::string key = alice.key_path.string();
  const std::string pass = alice.pass_path.string();
  const std::string missing = (tmp() / "missing.qkey").string();
  const std::string missing_pub = (tmp() / "missing.qpub").string();
  const std::string missing_pass = (tmp() / "missing.pass").string();
  const std::string no_dir = (tmp() / "no" / "c.qcert").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each case is prefixed with "cert issue". They cover a missing key file, a public key given as
  // issuer, a missing passphrase file, no passphrase option, a wrong passphrase, a missing subject
  // key, neither subject option, an unsupported suite, an output in a missing directory and output
  // onto the issuer's key.
  const std::vector<Case> cases = {
      {{"--issuer-key", missing, "--passphrase-file", pass, "--self-signed"},
       "failed to load issuer key: " + missing},
      {{"--issuer-key", alice.pub_path.string(), "--passphrase-file", pass, "--self-signed"},
       "failed to load issuer key: " + alice.pub_path.string()},
      {{"--issuer-key", key, "--passphrase-file", missing_pass, "--self-signed"},
       "failed to read passphrase file: " + missing_pass},
      {{"-q", "--issuer-key", key, "--self-signed"},
       "no passphrase source: use --passphrase-file, --passphrase-env, or --ask-passphrase"},
      {{"--issuer-key", key, "--passphrase-file", (tmp() / "wrong.pass").string(), "--self-signed"},
       "bad passphrase for issuer key"},
      {{"--issuer-key", key, "--passphrase-file", pass, "--subject-pub", missing_pub},
       "failed to load subject key: " + missing_pub},
      {{"--issuer-key", key, "--passphrase-file", pass}, "provide --subject-pub or --self-signed"},
      {{"--issuer-key", (tmp() / "keys" / "odd.qkey").string(), "--passphrase-file",
        small.pass_path.string(), "--self-signed"},
       "unsupported suite id: 0x0999"},
      {{"--issuer-key", key, "--passphrase-file", pass, "--self-signed", "--out", no_dir},
       "failed to save cert to " + no_dir},
      // Written in place, the certificate would replace the issuer's private key.
      {{"--issuer-key", key, "--passphrase-file", pass, "--self-signed", "--out", key},
       "refusing to overwrite the private key file " + key},
  };
  // Saved so the final check proves no case, including the overwrite refusal, changed the private
  // key file.
  const std::string key_before = read_file(alice.key_path);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cert", "issue"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
  }
  // No refused run may leave a certificate file behind in tmp().
  for (const auto& e : fs::directory_iterator(tmp()))
    EXPECT_NE(e.path().extension(), ".qcert") << e.path();
  // std::filesystem treats ".qcert" as a dot-file with no extension, so the loop above would miss
  // the empty-subject default name; it is checked on its own.
  EXPECT_FALSE(fs::exists(tmp() / ".qcert"));
  EXPECT_EQ(read_file(alice.key_path), key_before);
}

TEST_F(CertTest, InspectShowsTheRecordWithoutCheckingIt) {
  auto c = self_signed_cert(alice);
  // Key usage is also changed, which leaves the fingerprint stale, yet inspect still prints the
  // record.
  c.serial = "tampered";  // inspect checks nothing
  c.key_usage.bits = crypto::KeyUsage::kEncrypt | crypto::KeyUsage::kSign;
  const fs::path p = tmp() / "i.qcert";
  save_cert(p, c);

  auto r = run({"cert", "inspect", p.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Inspect shows the suite as name plus number and the usage as a comma-separated list.
  EXPECT_EQ(r.out, "\x1b[33m\x1b[1mQuvAr Certificate: " + p.string() + "\x1b[0m\x1b[39m\n" +
                       table({{"Type", "qcert"},
                              {"Version", "1.0"},
                              {"Serial", "tampered"},
                              {"Issuer", "alice@example.org"},
                              {"Subject", "alice@example.org"},
                              {"Suite", "PQ5 (0x0101)"},
                              {"Not before", c.validity.not_before},
                              {"Not after", c.validity.not_after},
                              {"Key usage", "encrypt, sign"},
                              {"Self-signed", "yes"},
                              {"Fingerprint", c.certificate_fingerprint},
                              {"Sig algorithm", "ML-DSA-87"}}));

  r = run({"cert", "inspect", p.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j, nlohmann::json({{"type", "qcert"},
                               {"version", "1.0"},
                               {"serial", "tampered"},
                               {"issuer", "alice@example.org"},
                               {"subject", "alice@example.org"},
                               {"suite_id", 0x0101},
                               {"suite_name", "PQ5"},
                               {"not_before", c.validity.not_before},
                               {"not_after", c.validity.not_after},
                               {"key_usage", {"encrypt", "sign"}},
                               {"certificate_fingerprint", c.certificate_fingerprint},
                               {"signature_algorithm", "ML-DSA-87"},
                               {"self_signed", true}}));
  // The JSON comes out with keys in alphabetical order, so certificate_fingerprint comes first.
  EXPECT_TRUE(r.out.starts_with("{\n  \"certificate_fingerprint\": ")) << r.out;
  // The global --json gives byte-identical output.
  EXPECT_EQ(run({"--json", "cert", "inspect", p.string()}).out, r.out);
}

TEST_F(CertTest, FingerprintPrintsTheStoredValue) {
  auto c = self_signed_cert(alice);
  // Only the first 16 characters are replaced, so the stored value can be told apart from any
  // recomputed one.
  c.certificate_fingerprint = "0123456789abcdef" + c.certificate_fingerprint.substr(16);
  const fs::path p = tmp() / "f.qcert";
  save_cert(p, c);  // no longer matches its fields: not looked at

  // --short prints the first 16 characters of the stored fingerprint.
  auto r = run({"cert", "fingerprint", p.string(), "--short"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0123456789abcdef\n");
  r = run({"cert", "fingerprint", p.string()});
  EXPECT_EQ(r.status, 0);
  std::string grouped;
  // The full form is the 64 characters in eight groups of 8, separated by single spaces.
  for (std::size_t i = 0; i < 64; i += 8)
    grouped += (i ? " " : "") + c.certificate_fingerprint.substr(i, 8);
  EXPECT_EQ(r.out, grouped + "\n");
}

TEST_F(CertTest, EditsOutsideTheFingerprintDoNotChangeTheVerdict) {
  // The fields edited below are ones whose change still leaves the verdict valid.
  const auto base = self_signed_cert(alice);
  std::vector<std::pair<const char*, format::QCertFile>> edits;
  auto e = base;
  e.validity.not_before = format::utc_timestamp(now_unix() - 30 * kDay);
  edits.emplace_back("not_before", e);
  e = base;
  e.key_usage.bits = crypto::KeyUsage::kSign;
  edits.emplace_back("key_usage", e);
  e = base;
  e.suite_name = "PQ3";
  edits.emplace_back("suite_name", e);
  e = base;
  e.self_signed = false;
  edits.emplace_back("self_signed", e);
  // Every edit must still verify with status 0.
  for (const auto& [name, cert] : edits) {
    auto r = verify(cert);
    EXPECT_EQ(r.status, 0) << name << r.err;
  }
}

TEST_F(CertTest, InvalidVerdictsEndWithSevenAndNoErrorLine) {
  const Bundle bob = make_bundle(tmp() / "keys", "bob", "bob@example.org");
  // The fields changed below are ones whose change makes verify report a fingerprint mismatch.
  const auto base = self_signed_cert(alice);
  std::vector<std::pair<const char*, format::QCertFile>> tampered;
  auto t = base;
  t.serial = "ffffffffffffffff";
  tampered.emplace_back("serial", t);
  t = base;
  t.issuer = "mallory@example.org";
  tampered.emplace_back("issuer", t);
  t = base;
  t.subject = "mallory@example.org";
  tampered.emplace_back("subject", t);
  t = base;
  t.subject_public_key.fingerprint = bob.key.fingerprint;
  tampered.emplace_back("subject fingerprint", t);
  t = base;
  t.validity.not_after = format::utc_timestamp(now_unix() + 900 * kDay);
  tampered.emplace_back("not_after", t);
  // The mismatch message is the same for every field in the list above.
  const std::string mismatch = "Certificate fingerprint does not match (tampered or malformed).";
  for (const auto& [name, cert] : tampered) {
    auto r = verify(cert);
    EXPECT_EQ(r.status, 7) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, red(mismatch) + "\n") << name;
    // With --json the invalid verdict goes to stdout as JSON, stderr stays empty and the status is
    // still 7.
    r = verify(cert, true);
    EXPECT_EQ(r.status, 7) << name;
    EXPECT_EQ(r.out, "{\n  \"error\": \"" + mismatch + "\",\n  \"valid\": false\n}\n") << name;
    EXPECT_EQ(r.err, "") << name;
  }

  // Signed correctly, but outside its validity window or with a key swapped in.
  auto swapped_pub = alice.pub;
  // The subject record keeps Alice's fingerprint but carries Bob's signature key; re-signing with
  // Bob's key leaves only the key-to-fingerprint check to reject it.
  swapped_pub.sig_public_key = bob.pub.sig_public_key;
  auto swapped = make_cert(alice, swapped_pub, now_unix() - kDay, now_unix() + kDay);
  resign(swapped, bob, SuiteId::PQ5);
  auto malformed = self_signed_cert(alice);
  // An unparsable date, re-signed so that only the date check fails.
  malformed.validity.not_after = "next year";
  resign(malformed, alice, SuiteId::PQ5);
  struct Case {
    const char* name;
    format::QCertFile cert;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"expired", make_cert(alice, alice.pub, now_unix() - 3 * kDay, now_unix() - kDay),
       "certificate has expired"},
      {"not yet valid", make_cert(alice, alice.pub, now_unix() + kDay, now_unix() + 3 * kDay),
       "certificate is not yet valid"},
      {"swapped key", swapped, "subject public keys do not match the subject fingerprint"},
      {"malformed dates", malformed, "certificate validity period is malformed"},
  };
  for (const auto& c : cases) {
    auto r = verify(c.cert);
    EXPECT_EQ(r.status, 7) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, red("Certificate is INVALID: " + c.reason + ".") + "\n") << c.name;
    r = verify(c.cert, true);
    EXPECT_EQ(r.status, 7) << c.name;
    // For these verdicts the JSON also carries fingerprint, issuer, subject and the reason, with
    // keys in alphabetical order.
    EXPECT_EQ(r.out, "{\n  \"fingerprint\": \"" + c.cert.certificate_fingerprint +
                         "\",\n  \"issuer\": \"alice@example.org\",\n  \"reason\": \"" + c.reason +
                         "\",\n  \"subject\": \"alice@example.org\",\n  \"valid\": false\n}\n")
        << c.name;
  }
}

// These certificates fail with status 1 and an error line before any verdict; the invalid verdicts
// above use status 7.
TEST_F(CertTest, VerifyErrorsBeforeAVerdict) {
  const Bundle small = make_bundle(tmp() / "keys", "small", "small@example.org", SuiteId::PQ3);
  auto unknown_suite = self_signed_cert(alice);
  unknown_suite.suite_id = 0x0999;
  auto bad_key = self_signed_cert(alice);
  bad_key.subject_public_key.sig_public_key = "not base64!";
  auto bad_sig = self_signed_cert(alice);
  bad_sig.issuer_signature = "%%%";
  struct Case {
    const char* name;
    format::QCertFile cert;
    std::string prefix;
  };
  // The length case puts Bob-style PQ3 subject keys under Alice's PQ5 signature; only the error
  // prefix is fixed, since the tail of the message is not pinned here.
  const std::vector<Case> cases = {
      {"suite", unknown_suite, "error: unsupported suite id: 0x0999\n"},
      {"subject key", bad_key, "error: failed to decode sig public key from cert\n"},
      {"signature", bad_sig, "error: failed to decode issuer signature\n"},
      {"length", make_cert(alice, small.pub, now_unix() - kDay, now_unix() + kDay),
       "error: verification error: "},
  };
  for (const auto& c : cases) {
    auto r = verify(c.cert);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(r.err.starts_with(c.prefix)) << c.name << ": " << r.err;
  }
}

TEST_F(CertTest, EverySubcommandNeedsTheRunContextAndALoadableCertificate) {
  save_cert(tmp() / "ok.qcert", self_signed_cert(alice));
  // The file holds a public key record, not a certificate, so loading it fails.
  write_file(tmp() / "bad.qcert", format::pub_file_to_json(alice.pub));
  const std::string ok = (tmp() / "ok.qcert").string();
  const std::string bad = (tmp() / "bad.qcert").string();
  for (const std::string sub : {"inspect", "verify", "fingerprint"}) {
    // The mock provider is refused even though the certificate is valid; the same run-context
    // error comes from each subcommand.
    auto r = run({"--provider", "mock", "cert", sub, ok});
    EXPECT_EQ(r.status, 1) << sub;
    EXPECT_EQ(r.err, "error: mock provider requested but --insecure-allow-mock was not set\n")
        << sub;
    r = run({"cert", sub, bad});
    EXPECT_EQ(r.status, 1) << sub;
    EXPECT_EQ(r.err, "error: failed to load cert: " + bad + "\n") << sub;
  }
  // Issue fails on the mock provider in the same way.
  auto r = issue({"--provider", "mock", "--self-signed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: mock provider requested but --insecure-allow-mock was not set\n");
}

}  // namespace
}  // namespace quvar::testing
