// The sign and verify commands through the built program: detached signatures as JSON or
// armor, verdicts against a public key file or a certificate, and every refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quvar/cli/output.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/signature.hpp"
#include "signing_fixture.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;
using crypto::SuiteId;

// Every test starts with alice's bundle in tmp()/keys and a 19-byte report.pdf that is the input
// of every sign and verify.
class SignTest : public QuvarTest {
 protected:
  SignTest() : alice(make_bundle(tmp() / "keys", "alice", "alice@example.org")) {
    // The length is given explicitly because the bytes include a NUL. Counting gives 9 bytes for
    // "%PDF-1.7\n", 3 for \x00\x01\xff and 7 for " binary", 19 in all; the const char* constructor
    // would stop at the NUL.
    write_file(tmp() / "report.pdf", std::string("%PDF-1.7\n\x00\x01\xff binary", 19));
  }

  // Signs report.pdf with the given bundle, or alice's when none is given. The extra arguments are
  // appended after the key, input and passphrase file.
  RunResult sign(std::vector<std::string> extra, const Bundle* signer = nullptr) {
    const Bundle& s = signer ? *signer : alice;
    std::vector<std::string> args = {"sign",
                                     "--key",
                                     s.key_path.string(),
                                     "--input",
                                     "report.pdf",
                                     "--passphrase-file",
                                     s.pass_path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
  // Verifies report.pdf against the named signature. alice's public key is used only when no extra
  // arguments are given, so a caller that passes any extra must also pass its own --pub-key or
  // --cert.
  RunResult verify(const std::string& signature, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"verify", "--input", "report.pdf", "--signature", signature};
    if (extra.empty()) extra = {"--pub-key", alice.pub_path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
  // Throws rather than returning a failure, so a missing or unparsable record aborts the test and
  // names the file.
  format::SignatureFile record(const std::string& name) {
    auto s = format::signature_file_from_json(read_file(tmp() / name));
    if (!s) throw std::runtime_error("not a signature record: " + name);
    return std::move(s).value();
  }
  // Looks only at the top level of tmp(), not inside keys/ or the per-suite subdirectories, and
  // matches on the end of the file name.
  std::vector<std::string> files_with(const std::string& suffix) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp()))
      if (e.path().filename().string().ends_with(suffix)) names.push_back(e.path().filename());
    return names;
  }
  // Builds the table that verify prints before its verdict, with the rows Valid, Algorithm, Signer
  // FP and Created.
  std::string valid_table(const format::SignatureFile& s, bool valid) {
    return table({{"Valid", valid ? "YES" : "NO"},
                  {"Algorithm", s.algorithm},
                  {"Signer FP", s.signer_fingerprint},
                  {"Created", s.created_at}});
  }

  Bundle alice;
};

TEST_F(SignTest, SignWritesTheRecordBesideTheInputAndVerifyFindsItValid) {
  // The umask is changed only around the sign run. 0666 & ~027 gives 0640, the mode checked below.
  const mode_t old_mask = ::umask(027);
  auto r = sign({});
  ::umask(old_mask);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto s = record("report.pdf.qsig");
  EXPECT_EQ(mode_of(tmp() / "report.pdf.qsig"), 0640u);  // 0666 less the umask
  EXPECT_EQ(s.type, "qsig");
  EXPECT_EQ(s.version, "1.0");
  // 0x0101 is 257, the suite_id that the JSON report of verify repeats below.
  EXPECT_EQ(s.suite_id, 0x0101);
  EXPECT_EQ(s.suite_name, "PQ5");
  EXPECT_EQ(s.algorithm, "ML-DSA-87");
  EXPECT_EQ(s.signer_fingerprint, alice.key.fingerprint);
  EXPECT_TRUE(format::parse_utc_timestamp(s.created_at).has_value());
  // With no context, the key is left out of the file altogether, not written as null.
  EXPECT_FALSE(s.context.has_value());
  EXPECT_EQ(read_file(tmp() / "report.pdf.qsig").find("context"), std::string::npos);
  // The file's bytes equal the record serialised again, so the record is written in exactly the
  // form signature_file_to_json produces.
  EXPECT_EQ(read_file(tmp() / "report.pdf.qsig"), format::signature_file_to_json(s));
  // The signature covers the file's bytes and nothing else.
  auto sig = base64_decode(s.signature).value();
  // The raw signature is checked with the test provider against the bytes of report.pdf alone, so
  // nothing from the record is mixed into the signed message.
  EXPECT_TRUE(*test_provider().sig_verify(SuiteId::PQ5,
                                          base64_decode(alice.pub.sig_public_key).value(),
                                          as_bytes(read_file(tmp() / "report.pdf")), sig));

  EXPECT_EQ(r.out, green("Signature written to report.pdf.qsig") + "\n" +
                       table({{"Signer", "alice@example.org"},
                              {"Suite", "PQ5"},
                              {"Algorithm", "ML-DSA-87"},
                              {"Fingerprint", alice.key.fingerprint},
                              {"Created", s.created_at}}));

  r = verify("report.pdf.qsig");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, valid_table(s, true) + green("Signature is VALID.") + "\n");

  // quiet shortens nothing in verify.
  EXPECT_EQ(run({"-q", "verify", "--input", "report.pdf", "--signature", "report.pdf.qsig",
                 "--pub-key", alice.pub_path.string()})
                .out,
            r.out);

  // Unlike the file, the JSON report lists context as null when it is absent, and its keys come
  // out in sorted order.
  r = verify("report.pdf.qsig", {"--pub-key", alice.pub_path.string(), "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\n  \"algorithm\": \"ML-DSA-87\",\n  \"context\": null,\n  \"created_at\": \"" +
                s.created_at + "\",\n  \"signer_fingerprint\": \"" + s.signer_fingerprint +
                "\",\n  \"suite_id\": 257,\n  \"suite_name\": \"PQ5\",\n  \"valid\": true\n}\n");
}

TEST_F(SignTest, EverySuiteSignsWithTheKeysOwnSuite) {
  struct Case {
    SuiteId suite;
    const char* name;
    const char* algorithm;
  };
  for (const Case& c : {Case{SuiteId::PQ3, "PQ3", "ML-DSA-65"},
                        Case{SuiteId::PQ5Slh, "PQ5-SLH", "SLH-DSA-SHAKE-256s"},
                        Case{SuiteId::MtePq5, "MTE-PQ5", "ML-DSA-87"}}) {
    // Each suite gets its own directory, named after the suite, so the bundles all called k do not
    // collide.
    const Bundle b = make_bundle(tmp() / c.name, "k", "k@example.org", c.suite);
    const std::string out = std::string(c.name) + ".qsig";
    // Neither the global --suite nor the configured default changes the signing suite.
    auto r = sign({"--out", out, "--suite", "pq5"}, &b);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    const auto s = record(out);
    EXPECT_EQ(s.suite_id, crypto::suite_number(c.suite)) << c.name;
    EXPECT_EQ(s.suite_name, c.name);
    EXPECT_EQ(s.algorithm, c.algorithm);
    EXPECT_NE(r.out.find(table({{"Signer", "k@example.org"},
                                {"Suite", c.name},
                                {"Algorithm", c.algorithm},
                                {"Fingerprint", b.key.fingerprint},
                                {"Created", s.created_at}})),
              std::string::npos);
    r = verify(out, {"--pub-key", b.pub_path.string()});
    EXPECT_EQ(r.status, 0) << c.name << r.err;
  }
}

TEST_F(SignTest, ContextIsRecordedButNotSigned) {
  // The context includes non-ASCII UTF-8 bytes, so it must come back unchanged both in the record
  // and in the JSON report.
  ASSERT_EQ(sign({"--context", "release 1.2 \xE2\x9C\x93", "--out", "ctx.qsig"}).status, 0);
  auto s = record("ctx.qsig");
  ASSERT_TRUE(s.context.has_value());
  EXPECT_EQ(*s.context, "release 1.2 \xE2\x9C\x93");

  auto r = verify("ctx.qsig", {"--pub-key", alice.pub_path.string(), "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(nlohmann::json::parse(r.out)["context"], "release 1.2 \xE2\x9C\x93");

  // Neither the recorded context nor the creation time is covered.
  s.context = "something else";
  s.created_at = "2001-01-01T00:00:00Z";
  write_file(tmp() / "ctx.qsig", format::signature_file_to_json(s));
  r = verify("ctx.qsig");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2001-01-01T00:00:00Z"), std::string::npos);
  // --context of verify is accepted and takes no part.
  r = verify("ctx.qsig", {"--pub-key", alice.pub_path.string(), "--context", "unrelated"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SignTest, AChangedInputIsInvalidWithStatusSeven) {
  ASSERT_EQ(sign({}).status, 0);
  const auto s = record("report.pdf.qsig");
  std::string data = read_file(tmp() / "report.pdf");
  // Flips the low bit of byte 3: 'F' (0x46) becomes 'G' (0x47), one bit out of the 19 bytes.
  data[3] ^= 0x01;
  write_file(tmp() / "report.pdf", data);

  auto r = verify("report.pdf.qsig");
  // Status 7 is the verdict "invalid", kept apart from the status 1 that errors give.
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, valid_table(s, false));
  // The table still goes to standard output, while the red verdict goes to standard error.
  EXPECT_EQ(r.err, red("Signature is INVALID.") + "\n");

  r = run({"--json", "verify", "--input", "report.pdf", "--signature", "report.pdf.qsig",
           "--pub-key", alice.pub_path.string()});
  EXPECT_EQ(r.status, 7);
  // In JSON mode the verdict is carried only by the "valid" field, and nothing is written to
  // standard error.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(nlohmann::json::parse(r.out)["valid"], false);

  // Another signer's key gives the same verdict.
  const Bundle bob = make_bundle(tmp() / "keys", "bob", "bob@example.org");
  // The original bytes are restored so that only the verifying key differs from the valid case.
  write_file(tmp() / "report.pdf", std::string("%PDF-1.7\n\x00\x01\xff binary", 19));
  r = verify("report.pdf.qsig", {"--pub-key", bob.pub_path.string()});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, red("Signature is INVALID.") + "\n");
}

TEST_F(SignTest, AnExistingSignatureFileIsReplacedWithoutAsking) {
  // The stale file is larger than any new record and has mode 0600. The checks below show it is
  // replaced whole, with no leftover tail and none of its old mode.
  write_file(tmp() / "report.pdf.qsig", std::string(5000, 'x'));
  fs::permissions(tmp() / "report.pdf.qsig", fs::perms(0600));
  const mode_t old_umask = ::umask(022);
  for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--force"}}) {
    auto r = sign(extra);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(tmp() / "report.pdf.qsig"),
              format::signature_file_to_json(record("report.pdf.qsig")));
    EXPECT_EQ(mode_of(tmp() / "report.pdf.qsig"), 0644u);  // a new file: 0666 less the umask
  }
  ::umask(old_umask);
  // No file ending in .tmp is left in tmp() after either run.
  EXPECT_TRUE(files_with(".tmp").empty());
}

TEST_F(SignTest, ArmorWritesOnlyTheArmoredFile) {
  struct Case {
    std::vector<std::string> out;
    std::string file;
  };
  for (const Case& c :
       {Case{{}, "report.pdf.qsig.asc"}, Case{{"--out", "sig.json"}, "sig.qsig.asc"},
        Case{{"--out", "plain"}, "plain.qsig.asc"}}) {
    auto args = c.out;
    args.push_back("--armor");
    auto r = sign(args);
    ASSERT_EQ(r.status, 0) << c.file << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), green("Signature written to " + c.file));
    const std::string text = read_file(tmp() / c.file);
    auto d = format::armor_decode(text);
    ASSERT_TRUE(d.ok()) << c.file;
    EXPECT_EQ(d->kind, format::ArmorKind::Signature);
    EXPECT_TRUE(text.starts_with("-----BEGIN QUVAR SIGNATURE-----\n"));
    EXPECT_TRUE(format::signature_file_from_json(as_text(d->bytes)).ok());
  }
  // With --armor, neither the default record nor the file named by --out is written; only the .asc
  // file is.
  EXPECT_TRUE(files_with(".qsig").empty());
  EXPECT_FALSE(fs::exists(tmp() / "sig.json"));
  EXPECT_FALSE(fs::exists(tmp() / "plain"));

  // Found after leading blank lines and spaces, under any of the five labels.
  const std::string armored = read_file(tmp() / "sig.qsig.asc");
  const auto bytes = format::armor_decode(armored)->bytes;
  EXPECT_EQ(verify("sig.qsig.asc").status, 0);
  // Blank lines, spaces, a tab and a multi-byte space before the BEGIN line are all skipped.
  write_file(tmp() / "lead.asc", "\n\n  \t\xE2\x80\x83" + armored);  // an em space too
  auto r = verify("lead.asc");
  EXPECT_EQ(r.status, 0) << r.err;
  // The same bytes armored under the PublicKey label still verify, so verify does not check which
  // label the armor carries.
  write_file(tmp() / "label.asc", format::armor_encode(bytes, format::ArmorKind::PublicKey));
  r = verify("label.asc");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(SignTest, QuietAndJsonReports) {
  auto r = sign({"-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::exists(tmp() / "report.pdf.qsig"));

  // With -q and --json together, standard output is exactly the record followed by a newline.
  r = sign({"-q", "--json", "--out", "q.qsig"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, read_file(tmp() / "q.qsig") + "\n");

  // Global --json without -q prints the success line first, then the record.
  r = run({"--json", "sign", "--key", alice.key_path.string(), "--input", "report.pdf",
           "--passphrase-file", alice.pass_path.string(), "--out", "j.qsig", "--context", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            green("Signature written to j.qsig") + "\n" + read_file(tmp() / "j.qsig") + "\n");
}

TEST_F(SignTest, VerifyAgainstACertificate) {
  ASSERT_EQ(sign({}).status, 0);
  const Bundle bob = make_bundle(tmp() / "keys", "bob", "bob@example.org");

  // Issued by someone else and even tampered with: the certificate itself is not checked,
  // only that its embedded key is the subject's and that it is within its validity window.
  auto c = make_cert(bob, alice.pub, now_unix() - kDay, now_unix() + kDay);
  c.serial = "tampered";
  save_cert(tmp() / "alice.qcert", c);
  auto r = verify("report.pdf.qsig", {"--cert", "alice.qcert"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(green("Signature is VALID.")), std::string::npos);

  // The public key file wins; the certificate is then not even read.
  r = verify("report.pdf.qsig", {"--pub-key", alice.pub_path.string(), "--cert", "missing.qcert"});
  EXPECT_EQ(r.status, 0) << r.err;
  save_cert(tmp() / "bob.qcert", self_signed_cert(bob));
  // bob's key file paired with alice's certificate gives the verdict 7, so the key file is the one
  // used.
  r = verify("report.pdf.qsig", {"--pub-key", bob.pub_path.string(), "--cert", "alice.qcert"});
  EXPECT_EQ(r.status, 7);
}

TEST_F(SignTest, ACertificateThatVouchesForNothingGivesInvalid) {
  ASSERT_EQ(sign({}).status, 0);
  const Bundle mallory = make_bundle(tmp() / "keys", "mallory", "mallory@example.org");
  // Alice's name and fingerprint with Mallory's signature key: a signature by Mallory over the
  // same file would verify with the embedded key, so the key must not be used.
  auto swapped_pub = alice.pub;
  swapped_pub.sig_public_key = mallory.pub.sig_public_key;
  ASSERT_EQ(sign({"--out", "mallory.qsig"}, &mallory).status, 0);

  struct Case {
    const char* name;
    format::QCertFile cert;
    std::string signature;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"expired", make_cert(alice, alice.pub, now_unix() - 3 * kDay, now_unix() - kDay),
       "report.pdf.qsig", "certificate has expired"},
      {"not yet valid", make_cert(alice, alice.pub, now_unix() + kDay, now_unix() + 3 * kDay),
       "report.pdf.qsig", "certificate is not yet valid"},
      {"swapped key", make_cert(alice, swapped_pub, now_unix() - kDay, now_unix() + kDay),
       "mallory.qsig", "subject public keys do not match the subject fingerprint"},
  };
  for (const auto& c : cases) {
    save_cert(tmp() / "c.qcert", c.cert);
    const auto sig = record(c.signature);
    auto r = verify(c.signature, {"--cert", "c.qcert"});
    EXPECT_EQ(r.status, 7) << c.name;
    // The table goes to standard output. Standard error gets two red lines: the certificate's
    // reason, then the verdict.
    EXPECT_EQ(r.out, valid_table(sig, false)) << c.name;
    EXPECT_EQ(r.err, red("Certificate is INVALID: " + c.reason + ".") + "\n" +
                         red("Signature is INVALID.") + "\n")
        << c.name;
    // The JSON report carries the reason and leaves standard error empty.
    r = verify(c.signature, {"--cert", "c.qcert", "--json"});
    EXPECT_EQ(r.status, 7) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["valid"], false) << c.name;
    EXPECT_EQ(j["reason"], c.reason) << c.name;
  }
}

TEST_F(SignTest, KeyFingerprintMustBe32Bytes) {
  struct Case {
    std::string fingerprint;
    std::string message;
  };
  // The fingerprint is taken to be 64 hex digits. 62 and 66 digits decode to 31 and 33 bytes,
  // which hits the length check. 63 digits, or a leading "zz", cannot be decoded at all.
  const std::vector<Case> cases = {
      {alice.key.fingerprint.substr(0, 62), "fingerprint must be 32 bytes"},
      {alice.key.fingerprint + "ab", "fingerprint must be 32 bytes"},
      {alice.key.fingerprint.substr(0, 63), "invalid fingerprint in key file"},
      {"zz" + alice.key.fingerprint.substr(2), "invalid fingerprint in key file"},
  };
  for (const auto& c : cases) {
    auto k = alice.key;
    k.fingerprint = c.fingerprint;
    ASSERT_TRUE(format::write_key_file(tmp() / "odd.qkey", k));
    auto r = run({"sign", "--key", "odd.qkey", "--input", "report.pdf", "--passphrase-file",
                  alice.pass_path.string()});
    EXPECT_EQ(r.status, 1) << c.fingerprint;
    EXPECT_EQ(r.err, "error: " + c.message + "\n") << c.fingerprint;
  }
  // Checked after the passphrase: a wrong one is reported first.
  write_file(tmp() / "wrong.pass", "nope");
  auto r = run(
      {"sign", "--key", "odd.qkey", "--input", "report.pdf", "--passphrase-file", "wrong.pass"});
  EXPECT_EQ(r.err, "error: bad passphrase or corrupted key file\n");
  // None of the refused runs left a report.pdf.qsig or any other .qsig behind.
  EXPECT_TRUE(files_with(".qsig").empty());
}

TEST_F(SignTest, SignRefusalsWriteNothing) {
  auto odd = alice.key;
  // 0x0999 is not one of the suite ids that the keys in these tests use, so signing must refuse
  // it.
  odd.suite_id = 0x0999;
  ASSERT_TRUE(format::write_key_file(tmp() / "suite.qkey", odd));
  write_file(tmp() / "wrong.pass", "not it\n");
  const std::string key = alice.key_path.string();
  const std::string pass = alice.pass_path.string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--key", key, "--input", "missing.pdf", "--passphrase-file", pass},
       "failed to read missing.pdf"},
      {{"--key", key, "--input", ".", "--passphrase-file", pass}, "failed to read ."},
      {{"--key", "missing.qkey", "--input", "report.pdf", "--passphrase-file", pass},
       "failed to load signing key: missing.qkey"},
      {{"--key", alice.pub_path.string(), "--input", "report.pdf", "--passphrase-file", pass},
       "failed to load signing key: " + alice.pub_path.string()},
      {{"--key", key, "--input", "report.pdf", "--passphrase-file", "missing.pass"},
       "failed to read passphrase file: missing.pass"},
      {{"-q", "--key", key, "--input", "report.pdf"},
       "no passphrase source: use --passphrase-file, --passphrase-env, or --ask-passphrase"},
      {{"--key", key, "--input", "report.pdf", "--passphrase-file", "wrong.pass"},
       "bad passphrase or corrupted key file"},
      {{"--key", "suite.qkey", "--input", "report.pdf", "--passphrase-file", pass},
       "unsupported suite id: 0x0999"},
      {{"--key", key, "--input", "report.pdf", "--passphrase-file", pass, "--out", "no/s.qsig"},
       "No such file or directory (os error 2)"},
      {{"--provider", "mock", "--key", key, "--input", "report.pdf", "--passphrase-file", pass},
       "mock provider requested but --insecure-allow-mock was not set"},
      // The signature written over what it signs, or over the key, would destroy it.
      {{"--key", key, "--input", "report.pdf", "--passphrase-file", pass, "--out", "./report.pdf"},
       "output file is the same as the input: ./report.pdf"},
      {{"--key", key, "--input", "report.pdf", "--passphrase-file", pass, "--out", key},
       "refusing to overwrite the private key file " + key},
  };
  // Besides writing no record, every refusal must leave both report.pdf and the private key file
  // byte for byte as they were.
  const std::string input_before = read_file(tmp() / "report.pdf");
  const std::string key_before = read_file(alice.key_path);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"sign"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
  }
  EXPECT_TRUE(files_with(".qsig").empty());
  EXPECT_EQ(read_file(tmp() / "report.pdf"), input_before);
  EXPECT_EQ(read_file(alice.key_path), key_before);
}

TEST_F(SignTest, VerifyRefusals) {
  ASSERT_EQ(sign({}).status, 0);
  const auto good = record("report.pdf.qsig");
  const Bundle small = make_bundle(tmp() / "keys", "small", "small@example.org", SuiteId::PQ3);
  const std::string pub = alice.pub_path.string();

  // A lone \xE9 byte is not valid UTF-8, so the file fails while it is being read, before any
  // parsing.
  write_file(tmp() / "latin1.qsig", "{\"type\": \"qsig\", \"x\": \"\xE9\"}");
  // The armor has a BEGIN line but no END line.
  write_file(tmp() / "cut.asc", "-----BEGIN QUVAR SIGNATURE-----\nAAAA\n");
  // The armor is well formed, but its payload bytes are not UTF-8 text.
  write_file(tmp() / "bin.asc",
             format::armor_encode(as_bytes("\xff\xfe"), format::ArmorKind::Signature));
  // Valid JSON that lacks every field of a signature record except its type.
  write_file(tmp() / "junk.qsig", "{\"type\": \"qsig\"}");
  auto bad_b64 = good;
  bad_b64.signature = "***";
  write_file(tmp() / "b64.qsig", format::signature_file_to_json(bad_b64));
  auto bad_suite = good;
  bad_suite.suite_id = 0x0999;
  write_file(tmp() / "suite.qsig", format::signature_file_to_json(bad_suite));
  auto bad_pub = alice.pub;
  bad_pub.sig_public_key = "@@@";
  ASSERT_TRUE(format::save_pub_file(tmp() / "bad.qpub", bad_pub));
  auto bad_cert = self_signed_cert(alice);
  bad_cert.subject_public_key.sig_public_key = "@@@";
  save_cert(tmp() / "bad.qcert", bad_cert);

  struct Case {
    std::vector<std::string> args;
    std::string message;  // a prefix of the error line
  };
  const std::vector<Case> cases = {
      {{"--input", "missing.pdf", "--signature", "report.pdf.qsig", "--pub-key", pub},
       "error: failed to read missing.pdf\n"},
      {{"--input", "report.pdf", "--signature", "missing.qsig", "--pub-key", pub},
       "error: failed to read signature missing.qsig\n"},
      {{"--input", "report.pdf", "--signature", "latin1.qsig", "--pub-key", pub},
       "error: failed to read signature latin1.qsig\n"},
      {{"--input", "report.pdf", "--signature", "cut.asc", "--pub-key", pub},
       "error: failed to dearmor signature: malformed key: missing END armor line\n"},
      {{"--input", "report.pdf", "--signature", "bin.asc", "--pub-key", pub},
       "error: signature file is not valid UTF-8 after dearmor\n"},
      {{"--input", "report.pdf", "--signature", "junk.qsig", "--pub-key", pub},
       "error: failed to parse signature file\n"},
      {{"--input", "report.pdf", "--signature", "report.pdf.qsig", "--pub-key", "missing.qpub"},
       "error: failed to load public key: missing.qpub\n"},
      {{"--input", "report.pdf", "--signature", "report.pdf.qsig", "--pub-key", "bad.qpub"},
       "error: failed to decode sig public key\n"},
      {{"--input", "report.pdf", "--signature", "report.pdf.qsig", "--cert", "missing.qcert"},
       "error: failed to load certificate: missing.qcert\n"},
      {{"--input", "report.pdf", "--signature", "report.pdf.qsig", "--cert", "bad.qcert"},
       "error: failed to decode cert sig public key\n"},
      {{"--input", "report.pdf", "--signature", "report.pdf.qsig"},
       "error: provide --pub-key or --cert to verify against\n"},
      {{"--input", "report.pdf", "--signature", "b64.qsig", "--pub-key", pub},
       "error: verification error: malformed key: bad base64 in signature: "},
      {{"--input", "report.pdf", "--signature", "suite.qsig", "--pub-key", pub},
       "error: verification error: unsupported suite id: 0x0999\n"},
      // A PQ5 signature checked with a PQ3 key: an error, not a verdict.
      {{"--input", "report.pdf", "--signature", "report.pdf.qsig", "--pub-key",
        small.pub_path.string()},
       "error: verification error: "},
      {{"--provider", "mock", "--input", "report.pdf", "--signature", "report.pdf.qsig",
        "--pub-key", pub},
       "error: mock provider requested but --insecure-allow-mock was not set\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"verify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // The message is matched as a prefix, because some of them end with detail that varies from
    // run to run.
    EXPECT_TRUE(r.err.starts_with(c.message)) << c.message << " got: " << r.err;
  }
}

// Suites match and only the key differs, so the provider gives a plain "no" and the command
// reports a verdict, not an error.
TEST_F(SignTest, AnInvalidSignatureIsNotAnError) {
  // A PQ3 signature verified with a PQ3 key of someone else: a verdict, not an error, even
  // though the record's suite and the key file's suite are never compared.
  const Bundle p3 = make_bundle(tmp() / "p3", "k", "k@example.org", SuiteId::PQ3);
  const Bundle other = make_bundle(tmp() / "p3", "o", "o@example.org", SuiteId::PQ3);
  ASSERT_EQ(sign({"--out", "p3.qsig"}, &p3).status, 0);
  auto r = verify("p3.qsig", {"--pub-key", other.pub_path.string()});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err.find("error:"), std::string::npos);
}

}  // namespace
}  // namespace quvar::testing

namespace quvar::testing {
namespace {

// With a key bundle from the program itself: sign, verify, tamper.
TEST_F(SignTest, GeneratedKeySignsAndVerifies) {
  write_file(tmp() / "pw", "dave's passphrase\n");
  // With --out-dir, the files are named after the subject, with '@' and '.' turned into '_', hence
  // keys/dave_example_org.qkey and .qpub.
  auto r = run({"keygen", "--subject", "dave@example.org", "--suite", "pq3", "--out-dir", "keys",
                "--passphrase-file", "pw", "--kdf-memory", "256", "--kdf-time", "1",
                "--kdf-threads", "1", "--no-cert"});
  ASSERT_EQ(r.status, 0) << r.err;
  // -o dave.sig with --armor becomes dave.qsig.asc, as in ArmorWritesOnlyTheArmoredFile.
  r = run({"sign", "-k", "keys/dave_example_org.qkey", "-i", "report.pdf", "--passphrase-file",
           "pw", "-o", "dave.sig", "--armor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), green("Signature written to dave.qsig.asc"));
  r = run({"verify", "-p", "keys/dave_example_org.qpub", "-i", "report.pdf", "--signature",
           "dave.qsig.asc", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["suite_name"], "PQ3");
  // Replacing the input's contents turns the same armored signature into the verdict 7.
  write_file(tmp() / "report.pdf", "something else");
  r = run({"verify", "-p", "keys/dave_example_org.qpub", "-i", "report.pdf", "--signature",
           "dave.qsig.asc"});
  EXPECT_EQ(r.status, 7);
}

}  // namespace
}  // namespace quvar::testing
