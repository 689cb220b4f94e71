// Files larger than one read, through the built program: encrypt file / decrypt file at the
// boundaries of the 1 MiB pieces they are processed in, damaged containers that must leave
// nothing behind, and detached signatures over such files against the whole-message verifier.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "encrypt_fixture.hpp"
#include "quvar/format/container_stream.hpp"
#include "quvar/format/signature.hpp"
#include "support/quvar_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quvar::testing {
namespace {

using namespace encrypt;
namespace fs = std::filesystem;
using crypto::SuiteId;

constexpr std::size_t kPiece = format::kStreamChunkLen;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + (i >> 20) + 3);
  return s;
}

class LargeFileTest : public QuvarTest {
 protected:
  static void SetUpTestSuite() {
    keys_ = new TempDir();
    alice_ = new Bundle(keygen(keys_->path(), "alice", "pq5", "open sesame"));
    carol_ = new Bundle(keygen(keys_->path(), "carol", "pq3", "carol's secret"));
  }
  static void TearDownTestSuite() {
    delete carol_;
    delete alice_;
    delete keys_;
  }
  static const Bundle& alice() { return *alice_; }
  static const Bundle& carol() { return *carol_; }
  static std::string arg(const fs::path& p) { return p.string(); }

  // Encrypts `name` for `b` (signed by `b` when asked) into name.quvar.
  RunResult encrypt(const Bundle& b, const std::string& name, const std::string& suite,
                    bool sign) const {
    std::vector<std::string> args = {"encrypt", "file", "-r", arg(b.pub_path), "-i", name,
                                     "--suite", suite, "--force"};
    if (sign) {
      args.insert(args.end(),
                  {"--sign-key", arg(b.key_path), "--sign-passphrase-file", arg(b.pass_path)});
    }
    return run(args);
  }
  RunResult decrypt(const Bundle& b, const std::string& in, const std::string& out,
                    bool verify) const {
    std::vector<std::string> args = {"decrypt", "file", "-k", arg(b.key_path), "-i", in,
                                     "-o", out, "--passphrase-file", arg(b.pass_path), "--force"};
    if (verify) args.insert(args.end(), {"--verify-sender", arg(b.pub_path)});
    return run(args);
  }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp())) names.insert(e.path().filename().string());
    return names;
  }

 private:
  static inline TempDir* keys_ = nullptr;
  static inline Bundle* alice_ = nullptr;
  static inline Bundle* carol_ = nullptr;
};

TEST_F(LargeFileTest, FilesRoundTripAtEveryPieceBoundaryAndOpenInMemoryToo) {
  struct SuiteCase {
    const Bundle* bundle;
    const char* suite;
    bool unsigned_too;  // the other suites differ only in their signature
  };
  const SuiteCase suites[] = {
      {&alice(), "pq5", true}, {&carol(), "pq3", false}, {&alice(), "pq5-slh", false}};
  const std::size_t sizes[] = {0, 1, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece + 1};
  for (const SuiteCase& sc : suites) {
    for (std::size_t size : sizes) {
      for (bool sign : {false, true}) {
        if (!sign && !sc.unsigned_too) continue;
        SCOPED_TRACE(std::string(sc.suite) + " " + std::to_string(size) +
                     (sign ? " signed" : " unsigned"));
        const std::string plain = pattern(size);
        write_file(tmp() / "data.bin", plain);
        const auto e = encrypt(*sc.bundle, "data.bin", sc.suite, sign);
        ASSERT_EQ(e.status, 0) << e.err;
        const auto d = decrypt(*sc.bundle, "data.bin.quvar", "back.bin", sign);
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(read_file(tmp() / "back.bin"), plain);
        if (size != 3 * kPiece + 1) continue;

        // The container is the one a whole-buffer reader expects, and its embedded signature
        // verifies over the whole plaintext at once.
        const Opened o = open_as(read_file(tmp() / "data.bin.quvar"), *sc.bundle);
        EXPECT_EQ(o.plaintext(), plain);
        EXPECT_EQ(o.message.total_size, fs::file_size(tmp() / "data.bin.quvar"));
        if (sign) {
          const auto suite = *crypto::suite_from_number(o.parsed.suite_id);
          EXPECT_TRUE(*test_provider().sig_verify(suite, sc.bundle->sig_public, bytes_of(plain),
                                                  *o.parsed.signature));
        }
      }
    }
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"home", "data.bin", "data.bin.quvar", "back.bin"}));
}

TEST_F(LargeFileTest, ADamagedOrCutContainerLeavesNoOutputAndNoTemporaryFile) {
  const std::string plain = pattern(3 * kPiece + 1);
  write_file(tmp() / "data.bin", plain);
  ASSERT_EQ(encrypt(alice(), "data.bin", "pq5", false).status, 0);
  const std::string unsigned_container = read_file(tmp() / "data.bin.quvar");
  ASSERT_EQ(encrypt(alice(), "data.bin", "pq5", true).status, 0);
  const std::string signed_container = read_file(tmp() / "data.bin.quvar");
  const std::size_t payload_end =
      unsigned_container.size();  // the unsigned container ends with its payload

  struct Case {
    const char* name;
    std::string container;
    bool verify;
    std::string error;
  };
  auto flipped = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  const std::string auth = "error: decryption failed: authentication failed\n";
  const Case cases[] = {
      {"last piece", flipped(unsigned_container, payload_end - 17), false, auth},
      {"tag", flipped(unsigned_container, payload_end - 1), false, auth},
      {"cut short", unsigned_container.substr(0, payload_end - 1), false,
       "error: failed to parse container: malformed container: truncated: not enough bytes for "
       "encrypted payload\n"},
      {"signature", flipped(signed_container, signed_container.size() - 100), true,
       "error: signature INVALID for sender 'alice@example.org'\n"},
  };
  for (const Case& c : cases) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", output exists" : ", no output"));
      write_file(tmp() / "bad.quvar", c.container);
      fs::remove(tmp() / "out.bin");
      if (existing) write_file(tmp() / "out.bin", "the old contents");
      const auto before = listing();
      const auto r = decrypt(alice(), "bad.quvar", "out.bin", c.verify);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(listing(), before);
      if (existing) {
        EXPECT_EQ(read_file(tmp() / "out.bin"), "the old contents");
      }
    }
  }
}

TEST_F(LargeFileTest, DetachedSignaturesOfLargeFilesAgreeWithTheWholeMessageForms) {
  const std::string plain = pattern(3 * kPiece + 1);
  write_file(tmp() / "big.bin", plain);
  const auto s = run({"sign", "--key", arg(alice().key_path), "--input", "big.bin",
                      "--passphrase-file", arg(alice().pass_path), "--quiet"});
  ASSERT_EQ(s.status, 0) << s.err;
  auto record = format::signature_file_from_json(read_file(tmp() / "big.bin.qsig"));
  ASSERT_TRUE(record.ok());
  EXPECT_TRUE(*format::verify_detached(*record, bytes_of(plain), alice().sig_public,
                                       test_provider()));

  // A signature made over the whole file at once verifies through the program.
  auto secret = crypto::unwrap_secret(as_bytes(std::string("open sesame")),
                                      alice().key.sig_secret_encrypted, alice().key.kdf);
  ASSERT_TRUE(secret.ok());
  auto whole = format::sign_detached(bytes_of(plain), secret->view(), alice().fingerprint,
                                     SuiteId::PQ5, std::nullopt, test_provider());
  ASSERT_TRUE(whole.ok());
  write_file(tmp() / "whole.qsig", format::signature_file_to_json(*whole));
  const auto v = run({"verify", "--pub-key", arg(alice().pub_path), "--input", "big.bin",
                      "--signature", "whole.qsig"});
  EXPECT_EQ(v.status, 0) << v.err;

  // One changed byte in the last piece turns the verdict.
  write_file(tmp() / "big.bin", plain.substr(0, plain.size() - 1) + "!");
  const auto bad = run({"verify", "--pub-key", arg(alice().pub_path), "--input", "big.bin",
                        "--signature", "whole.qsig"});
  EXPECT_EQ(bad.status, 7);
}

}  // namespace
}  // namespace quvar::testing
