// The trust command through the built program: add, list, remove and verify over the store in
// the home directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "signing_fixture.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;
using crypto::SuiteId;

// Fixture for the trust command tests; adds helpers that look at the store directory the program
// is expected to use under the test's home.
class TrustTest : public QuvarTest {
 protected:
  fs::path store() const { return quvar_home() / "trust"; }
  // Returns the store's entry names sorted so tests can compare exact lists whatever the directory
  // iteration order is; an absent store gives an empty list rather than throwing from
  // directory_iterator.
  std::vector<std::string> store_names() const {
    std::vector<std::string> names;
    if (!fs::exists(store())) return names;
    for (const auto& e : fs::directory_iterator(store())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Alice's bundle is built without a suite argument, and the listing below expects it to show as
// PQ5; Bob's is PQ3, so the suite column is checked for both values.
TEST_F(TrustTest, AddedPublicKeyIsListedAsTextAndJson) {
  const Bundle alice = make_bundle(tmp() / "keys", "alice", "alice@example.org");
  const Bundle bob = make_bundle(tmp() / "keys", "bob", "bob@example.org", SuiteId::PQ3);

  auto r = run({"trust", "add", alice.pub_path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Success text goes to stdout wrapped by green(), with nothing on stderr; the subject comes from
  // the key, not from the file name.
  EXPECT_EQ(r.out, green("Added public key for 'alice@example.org' to trust store.") + "\n");
  EXPECT_EQ(r.err, "");
  // The entry keeps the source file's name and is written with mode 0644.
  EXPECT_EQ(mode_of(store() / "alice.qpub"), 0644u);
  ASSERT_EQ(run({"trust", "add", bob.pub_path.string()}).status, 0);

  r = run({"trust", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Directory order is the file system's; both lines are there, each once.
  const std::string a_line =
      "  alice@example.org (PQ5)  FP: " + alice.key.fingerprint.substr(0, 16) + "\n";
  // The text listing shows only the first 16 characters of each fingerprint; the JSON listing
  // below carries the full one.
  const std::string b_line =
      "  bob@example.org (PQ3)  FP: " + bob.key.fingerprint.substr(0, 16) + "\n";
  EXPECT_TRUE(r.out == "Trusted keys (2):\n" + a_line + b_line ||
              r.out == "Trusted keys (2):\n" + b_line + a_line)
      << r.out;

  // The global --json, written before or after the command's name.
  for (const auto& args : {std::vector<std::string>{"--json", "trust", "list"},
                           std::vector<std::string>{"trust", "list", "--json"}}) {
    r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_TRUE(j.is_array());
    ASSERT_EQ(j.size(), 2u);
    for (const auto& e : j) {
      // The array follows directory order too, so each object is matched to its bundle by subject
      // instead of by position.
      const Bundle& b = e["subject"] == "alice@example.org" ? alice : bob;
      // Equality on the whole object means exactly these four members, with no extra ones.
      EXPECT_EQ(e, nlohmann::json({{"subject", b.key.subject},
                                   {"suite", b.key.suite_name},
                                   {"fingerprint", b.key.fingerprint},
                                   {"created_at", b.key.created_at}}));
    }
    // Keys come out sorted within each object.
    const std::string first = r.out.substr(0, r.out.find('}'));
    // first holds the text up to the first closing brace, that is the first object only;
    // created_at < fingerprint < subject < suite is plain alphabetical order.
    EXPECT_LT(first.find("\"created_at\""), first.find("\"fingerprint\""));
    EXPECT_LT(first.find("\"fingerprint\""), first.find("\"subject\""));
    EXPECT_LT(first.find("\"subject\""), first.find("\"suite\""));
  }
}

// --home replaces the default home for the store: the entry lands under the given path and the
// default store is not created at all.
TEST_F(TrustTest, AddUsesTheHomeOptionAndKeepsAnExistingStoreMode) {
  const Bundle alice = make_bundle(tmp() / "keys", "alice", "alice@example.org");
  const fs::path other = tmp() / "elsewhere";
  auto r = run({"--home", other.string(), "trust", "add", alice.pub_path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(other / "trust" / "alice.qpub"));
  EXPECT_FALSE(fs::exists(store()));

  // The store exists with mode 0700 before the add; the add must leave the directory's mode as it
  // is rather than resetting it.
  fs::create_directories(store());
  fs::permissions(store(), fs::perms(0700));
  ASSERT_EQ(run({"trust", "add", alice.pub_path.string()}).status, 0);
  EXPECT_EQ(mode_of(store()), 0700u);
}

// Both bundles use the name "peer" in different directories, so both public files have the same
// name and map to the same store entry.
TEST_F(TrustTest, AddRewritesTheRecordAndReplacesAnEntryOfTheSameName) {
  const Bundle first = make_bundle(tmp() / "one", "peer", "first@example.org");
  const Bundle second = make_bundle(tmp() / "two", "peer", "second@example.org");
  // Unknown members and another layout: the copy is the record as the writer puts it.
  std::string text = format::pub_file_to_json(first.pub);
  // Inserting at index 1 puts an extra member straight after the opening brace; the stored copy
  // must still equal the writer's serialization, so the file is parsed and rewritten, not copied
  // byte for byte.
  text.insert(1, "\"comment\": \"kept out\",");
  write_file(first.pub_path, text);

  ASSERT_EQ(run({"trust", "add", first.pub_path.string()}).status, 0);
  EXPECT_EQ(read_file(store() / "peer.qpub"), format::pub_file_to_json(first.pub));

  // -q silences the success line but not the work; the second add replaces the first entry instead
  // of adding a sibling.
  auto r = run({"-q", "trust", "add", second.pub_path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(store_names(), std::vector<std::string>{"peer.qpub"});
  EXPECT_EQ(read_file(store() / "peer.qpub"), format::pub_file_to_json(second.pub));
}

// The certificate is issued by a separate CA bundle for Alice's key, valid from a day ago to a day
// ahead.
TEST_F(TrustTest, AddedCertificateIsStoredButNotListedAndRemovableByItsFingerprint) {
  const Bundle alice = make_bundle(tmp() / "keys", "alice", "alice@example.org");
  const Bundle ca = make_bundle(tmp() / "keys", "ca", "ca@example.org");
  const auto cert = make_cert(ca, alice.pub, now_unix() - kDay, now_unix() + kDay);
  save_cert(tmp() / "alice.qcert", cert);

  auto r = run({"trust", "add", (tmp() / "alice.qcert").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The message names both the subject and the issuer of the certificate.
  EXPECT_EQ(r.out, green("Added cert for 'alice@example.org' (issuer: 'ca@example.org') to "
                         "trust store.") +
                       "\n");
  EXPECT_EQ(mode_of(store() / "alice.qcert"), 0644u);
  EXPECT_EQ(read_file(store() / "alice.qcert"), format::cert_file_to_json(cert));

  r = run({"trust", "list"});
  EXPECT_EQ(r.status, 0);
  // A store holding only a certificate lists as empty: the listing counts public keys only.
  EXPECT_EQ(r.out, "Trust store is empty.\n");

  // The subject key's fingerprint is not what identifies a certificate entry.
  r = run({"trust", "remove", alice.key.fingerprint.substr(0, 12)});
  // A prefix that matches nothing still ends with status 0.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(store() / "alice.qcert"));

  // Ten characters of the certificate's own fingerprint select the entry; the output names the
  // deleted path.
  r = run({"trust", "remove", cert.certificate_fingerprint.substr(0, 10)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, green("Removed: " + (store() / "alice.qcert").string()) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(store_names().empty());
}

// Each file below is a valid public key or a broken one under a name the add command must refuse,
// and none of them may reach the store.
TEST_F(TrustTest, AddRefusals) {
  const Bundle alice = make_bundle(tmp() / "keys", "alice", "alice@example.org");
  // The extension check is case-sensitive: an upper-case .QPUB is treated like a file with no
  // extension.
  fs::copy_file(alice.pub_path, tmp() / "ALICE.QPUB");
  fs::copy_file(alice.pub_path, tmp() / "alice");
  fs::copy_file(alice.pub_path, tmp() / "pub-as.qcert");
  // JSON cut off before its closing brace, so it fails to parse.
  write_file(tmp() / "broken.qpub", "{\"type\": \"qpub\"");
  struct Case {
    std::string path;
    std::string message;
  };
  // A public key renamed to .qcert fails to load as a certificate, so the extension picks the
  // parser rather than the contents.
  const std::vector<Case> cases = {
      {(tmp() / "ALICE.QPUB").string(), "expected .qcert or .qpub file"},
      {(tmp() / "alice").string(), "expected .qcert or .qpub file"},
      {(tmp() / "missing.qpub").string(), "failed to load " + (tmp() / "missing.qpub").string()},
      {(tmp() / "broken.qpub").string(), "failed to load " + (tmp() / "broken.qpub").string()},
      {(tmp() / "pub-as.qcert").string(), "failed to load " + (tmp() / "pub-as.qcert").string()},
  };
  for (const auto& c : cases) {
    auto r = run({"trust", "add", c.path});
    // Refusals exit with 1, write nothing to stdout and put one "error: " line on stderr.
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.out, "") << c.path;
    EXPECT_EQ(r.err, "error: " + c.message + "\n") << c.path;
  }
  EXPECT_TRUE(store_names().empty());
}

TEST_F(TrustTest, AddFailsWithTheSystemsTextWhenTheStoreCannotBeCreated) {
  const Bundle alice = make_bundle(tmp() / "keys", "alice", "alice@example.org");
  // A regular file sits where the store directory would be created, so creating it fails and the
  // system's own message with its errno is passed through.
  write_file(quvar_home() / "trust", "a file where the store should be");
  auto r = run({"trust", "add", alice.pub_path.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: File exists (os error 17)\n");
}

TEST_F(TrustTest, ListAndRemoveOnAStoreThatWasNeverMade) {
  // Even with --json, an empty listing is the plain text line, not an empty JSON array.
  auto r = run({"--json", "trust", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Trust store is empty.\n");
  EXPECT_EQ(r.err, "");

  // Removing from a store that does not exist is not an error: status 0, a yellow notice on
  // stderr, and the directory is still not created.
  r = run({"trust", "remove", "abcd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, yellow("Trust store is empty.") + "\n");
  EXPECT_FALSE(fs::exists(store()));
}

// Six entries: two copies of Alice's key, Bob's key, a .qpub that is not JSON, a .txt holding
// Alice's fingerprint, and a directory named like a certificate.
TEST_F(TrustTest, RemoveMatchesCaseSensitivePrefixesAndDeletesEveryMatch) {
  // Two keys whose fingerprints share a prefix: copies of one public key under two names.
  const Bundle alice = make_bundle(tmp() / "keys", "alice", "alice@example.org");
  const Bundle bob = make_bundle(tmp() / "keys", "bob", "bob@example.org");
  fs::create_directories(store());
  fs::copy_file(alice.pub_path, store() / "a1.qpub");
  fs::copy_file(alice.pub_path, store() / "a2.qpub");
  fs::copy_file(bob.pub_path, store() / "bob.qpub");
  write_file(store() / "junk.qpub", "not json");
  write_file(store() / "notes.txt", alice.key.fingerprint);
  fs::create_directory(store() / "dir.qcert");

  const std::string prefix = alice.key.fingerprint.substr(0, 8);
  std::string upper = prefix;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The fingerprint is hex; if the first 8 characters contain a letter, the upper-case form
  // differs and must match nothing, showing prefix matching is case-sensitive.
  if (upper != prefix) {  // hex digits only: a letter among them shows the case rule
    auto r = run({"trust", "remove", upper});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, yellow("No entries found matching fingerprint prefix '" + upper + "'") + "\n");
    EXPECT_EQ(store_names().size(), 6u);
  }
  // Longer than any fingerprint: never matches.
  auto r = run({"trust", "remove", alice.key.fingerprint + "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(store_names().size(), 6u);

  // One prefix matches both copies of Alice's key and deletes both, each reported on its own line
  // in directory order.
  r = run({"trust", "remove", prefix});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string l1 = green("Removed: " + (store() / "a1.qpub").string()) + "\n";
  const std::string l2 = green("Removed: " + (store() / "a2.qpub").string()) + "\n";
  EXPECT_TRUE(r.out == l1 + l2 || r.out == l2 + l1) << r.out;
  // The unparsable and foreign entries are left alone without a word.
  EXPECT_EQ(store_names(),
            (std::vector<std::string>{"bob.qpub", "dir.qcert", "junk.qpub", "notes.txt"}));

  // --quiet is the long form of -q; a full fingerprint is also a valid prefix.
  r = run({"--quiet", "trust", "remove", bob.key.fingerprint});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(store() / "bob.qpub"));

  // An unparsable .qpub is left out of the listing as well, and named.
  r = run({"trust", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Trust store is empty.\n");
  EXPECT_NE(r.err.find("failed to load " + (store() / "junk.qpub").string()), std::string::npos)
      << r.err;
}

TEST_F(TrustTest, RemoveRefusesAnEmptyPrefix) {
  // Every fingerprint begins with the empty text: it would clear the whole store.
  const Bundle alice = make_bundle(tmp() / "keys", "alice", "alice@example.org");
  ASSERT_EQ(run({"trust", "add", alice.pub_path.string()}).status, 0);
  // An empty prefix is refused with status 1 before anything is touched, and the single entry
  // stays.
  auto r = run({"trust", "remove", ""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: fingerprint prefix must not be empty\n");
  EXPECT_EQ(store_names(), std::vector<std::string>{"alice.qpub"});
}

TEST_F(TrustTest, RemoveReportsAnUnreadableStore) {
  // A file at the store path makes reading the directory fail; the system's message and errno are
  // passed through with status 1.
  write_file(quvar_home() / "trust", "not a directory");
  auto r = run({"trust", "remove", "ab"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: Not a directory (os error 20)\n");
}

// ---- verify ----

class TrustVerifyTest : public TrustTest {
 protected:
  // Every verify test starts with two fresh default-suite bundles; the members are declared in the
  // same order as they are initialised here.
  TrustVerifyTest()
      : alice(make_bundle(tmp() / "keys", "alice", "alice@example.org")),
        bob(make_bundle(tmp() / "keys", "bob", "bob@example.org")) {}

  // Writes the certificate to the same c.qcert each call, overwriting the last one; --json is put
  // in front as the global option.
  RunResult verify(const format::QCertFile& c, bool json = false) {
    save_cert(tmp() / "c.qcert", c);
    std::vector<std::string> args = {"trust", "verify", (tmp() / "c.qcert").string()};
    if (json) args.insert(args.begin(), "--json");
    return run(args);
  }

  Bundle alice, bob;
};

// A self-signed certificate verifies on its own signature, so adding it to the store does not
// change the verdict.
TEST_F(TrustVerifyTest, SelfSignedCertificateIsValidInOrOutOfTheStore) {
  const auto cert = self_signed_cert(alice);
  auto r = verify(cert);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, green("Certificate is VALID.") + "\n");
  EXPECT_EQ(r.err, "");
  // c.qcert still holds the certificate written by the verify call above.
  ASSERT_EQ(run({"trust", "add", (tmp() / "c.qcert").string()}).status, 0);
  EXPECT_EQ(verify(cert).status, 0);

  r = verify(cert, true);
  EXPECT_EQ(r.status, 0);
  // JSON verdicts are pretty-printed with two-space indents and sorted members.
  EXPECT_EQ(r.out,
            "{\n  \"issuer\": \"alice@example.org\",\n  \"subject\": "
            "\"alice@example.org\",\n  \"valid\": true\n}\n");
}

TEST_F(TrustVerifyTest, InvalidVerdictsEndWithSevenAndNoErrorLine) {
  auto edited = self_signed_cert(alice);
  // Changing the serial breaks the certificate's own fingerprint, so that check fails first and
  // the JSON carries only an error and valid, no issuer or subject.
  edited.serial = "ffffffffffffffff";

  // Issued by Alice for Bob's key: only the subject's own key can verify it.
  const auto foreign = make_cert(alice, bob.pub, now_unix() - kDay, now_unix() + kDay);
  // The expired window ended a day ago; the not-yet-valid one starts a day ahead.
  const auto expired = make_cert(alice, alice.pub, now_unix() - 3 * kDay, now_unix() - kDay);
  const auto not_yet = make_cert(alice, alice.pub, now_unix() + kDay, now_unix() + 3 * kDay);
  // Bob's signature key put in beside Alice's fingerprint, and the certificate signed with it.
  auto swapped_pub = alice.pub;
  // The swapped key keeps Alice's fingerprint, and re-signing with Bob makes the signature check
  // pass, so only the key-to-fingerprint check can reject it.
  swapped_pub.sig_public_key = bob.pub.sig_public_key;
  auto swapped = make_cert(alice, swapped_pub, now_unix() - kDay, now_unix() + kDay);
  resign(swapped, bob, SuiteId::PQ5);

  struct Case {
    const char* name;
    format::QCertFile cert;
    std::string text_err;
    std::string json_out;
  };
  const std::string who = "  \"issuer\": \"alice@example.org\",\n";
  const std::vector<Case> cases = {
      {"edited serial", edited,
       red("Certificate fingerprint mismatch \xE2\x80\x94 tampered or malformed."),
       "{\n  \"error\": \"fingerprint mismatch\",\n  \"valid\": false\n}\n"},
      {"foreign key", foreign, red("Certificate signature is INVALID."),
       "{\n" + who + "  \"subject\": \"bob@example.org\",\n  \"valid\": false\n}\n"},
      {"expired", expired, red("Certificate is INVALID: certificate has expired."),
       "{\n" + who +
           "  \"reason\": \"certificate has expired\",\n  \"subject\": "
           "\"alice@example.org\",\n  \"valid\": false\n}\n"},
      {"not yet valid", not_yet, red("Certificate is INVALID: certificate is not yet valid."),
       "{\n" + who +
           "  \"reason\": \"certificate is not yet valid\",\n  \"subject\": "
           "\"alice@example.org\",\n  \"valid\": false\n}\n"},
      {"swapped key", swapped,
       red("Certificate is INVALID: subject public keys do not match the subject fingerprint."),
       "{\n" + who +
           "  \"reason\": \"subject public keys do not match the subject "
           "fingerprint\",\n  \"subject\": \"alice@example.org\",\n  \"valid\": false\n}\n"},
  };
  for (const auto& c : cases) {
    auto r = verify(c.cert);
    // Invalid verdicts exit with 7: in text mode the red reason goes to stderr, while in JSON mode
    // the verdict object goes to stdout and stderr stays empty.
    EXPECT_EQ(r.status, 7) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.text_err + "\n") << c.name;
    r = verify(c.cert, true);
    EXPECT_EQ(r.status, 7) << c.name;
    EXPECT_EQ(r.out, c.json_out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

// Malformed certificates stop with status 1 and an "error: " line before any verdict is reached.
TEST_F(TrustVerifyTest, ErrorsBeforeAVerdict) {
  const Bundle small = make_bundle(tmp() / "keys", "small", "small@example.org", SuiteId::PQ3);
  auto unknown_suite = self_signed_cert(alice);
  // The suite id is printed back as 0x followed by four hex digits.
  unknown_suite.suite_id = 0x0999;  // not covered by the fingerprint
  auto bad_key = self_signed_cert(alice);
  bad_key.subject_public_key.sig_public_key = "not base64!";
  auto bad_sig = self_signed_cert(alice);
  bad_sig.issuer_signature = "%%%";
  // A PQ3 subject key checked under the PQ5 issuer's suite.
  const auto wrong_length = make_cert(alice, small.pub, now_unix() - kDay, now_unix() + kDay);

  struct Case {
    const char* name;
    format::QCertFile cert;
    std::string message;  // a prefix of the error line
  };
  const std::vector<Case> cases = {
      {"suite", unknown_suite, "error: unsupported suite id: 0x0999\n"},
      {"subject key", bad_key, "error: failed to decode sig public key\n"},
      {"signature", bad_sig, "error: failed to decode issuer signature\n"},
      {"length", wrong_length, "error: verification error: "},
  };
  for (const auto& c : cases) {
    auto r = verify(c.cert);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // Only the start of each line is compared; the length case ends with text from the signature
    // library.
    EXPECT_TRUE(r.err.starts_with(c.message)) << c.name << ": " << r.err;
  }

  const fs::path missing = tmp() / "missing.qcert";
  auto r = run({"trust", "verify", missing.string()});
  EXPECT_EQ(r.status, 1);
  // The missing-file message for verify reads "failed to load cert:", unlike the add command's
  // "failed to load".
  EXPECT_EQ(r.err, "error: failed to load cert: " + missing.string() + "\n");
}

}  // namespace
}  // namespace quvar::testing

namespace quvar::testing {
namespace {

// The whole road as a user walks it, with keys from the program itself.
TEST_F(TrustTest, GeneratedKeyCertifiedTrustedVerifiedAndRemoved) {
  // Relative paths in the commands below resolve against tmp(), as the expected key paths show.
  write_file(tmp() / "pw", "carol's passphrase\n");
  auto r =
      run({"keygen", "--subject", "carol@example.org", "--out-dir", "keys", "--passphrase-file",
           "pw", "--kdf-memory", "256", "--kdf-time", "1", "--kdf-threads", "1", "--no-cert"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Output files are named after the subject with '@' and '.' replaced by '_'.
  const fs::path key = tmp() / "keys" / "carol_example_org.qkey";
  const fs::path pub = tmp() / "keys" / "carol_example_org.qpub";
  ASSERT_TRUE(fs::exists(key) && fs::exists(pub));

  r = run(
      {"cert", "issue", "--issuer-key", key.string(), "--self-signed", "--passphrase-file", "pw"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The self-signed certificate is written to the working directory under the same subject-derived
  // name.
  const fs::path cert = tmp() / "carol_example_org.qcert";
  ASSERT_TRUE(fs::exists(cert));
  EXPECT_EQ(run({"cert", "verify", cert.string()}).status, 0);

  ASSERT_EQ(run({"trust", "add", cert.string()}).status, 0);
  ASSERT_EQ(run({"trust", "add", pub.string()}).status, 0);
  // The stored copy keeps the certificate's file name and still verifies.
  r = run({"trust", "verify", (store() / "carol_example_org.qcert").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, green("Certificate is VALID.") + "\n");
  r = run({"trust", "list"});
  // Only the public key is counted; the certificate in the store is not listed.
  EXPECT_TRUE(r.out.starts_with("Trusted keys (1):\n  carol@example.org (PQ5)  FP: ")) << r.out;

  const std::string fp = format::load_pub_file(pub)->fingerprint;
  // Six characters of the key fingerprint remove only the .qpub; the certificate entry is matched
  // by its own fingerprint and stays.
  r = run({"trust", "remove", fp.substr(0, 6)});
  EXPECT_EQ(r.out, green("Removed: " + (store() / "carol_example_org.qpub").string()) + "\n");
  EXPECT_EQ(store_names(), std::vector<std::string>{"carol_example_org.qcert"});
}

}  // namespace
}  // namespace quvar::testing
