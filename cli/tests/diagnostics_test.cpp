// doctor, self-test and bench with providers that cannot be selected or that misbehave: what
// the machine running the tests cannot show through the built program.
#include "handlers/diagnostics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quvar/cli/output.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_provider.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using crypto::CryptoError;
using crypto::SuiteId;
using provider::CryptoProvider;
using ::quvar::testing::ScopedEnv;
using ::quvar::testing::TempDir;

// Marks printed before each doctor or self-test row, styling included and followed by a space; the
// tests compare output byte for byte.
const std::string kOk = "\x1b[1m\x1b[32m[OK]\x1b[39m\x1b[0m ";
const std::string kFail = "\x1b[1m\x1b[31m[FAIL]\x1b[39m\x1b[0m ";

// Each line behind the mark, one row per line.
std::string marked(const std::string& mark, const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += mark + line + "\n";
  return out;
}

// The doctor's last line on stderr once any check has failed.
const std::string kDoctorFailed = "\x1b[31mSome checks failed. See above for details.\x1b[39m\n";

struct Captured {
  int status;
  std::string out, err;
};

// Starts capturing both streams before run and reads both back after it, so everything run prints
// lands in the result; run must return the exit status as an int.
template <class F>
Captured capture(F run) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = run();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return {status, std::move(out), std::move(err)};
}

// A selector that always fails, standing for a machine where no provider can be selected; the
// diagnostics take its address as their selector.
Result<std::unique_ptr<CryptoProvider>, CryptoError> no_provider() {
  return Err{CryptoError::provider_unavailable("No PQC provider available.")};
}

// The real provider, passed through; the fakes below replace one operation each.
using ::quvar::testing::TestProvider;
// One real provider, made on first use and shared by every test; each fake forwards all operations
// but the ones it replaces to it.
const CryptoProvider& real_provider() {
  static const provider::OqsProvider real;
  return real;
}

// Every verification returns true, whatever the key, message or signature.
std::unique_ptr<TestProvider> broken_verifier() {
  auto p = std::make_unique<TestProvider>(real_provider());
  p->sig_verify_with = [](SuiteId, ByteView, ByteView, ByteView) -> Result<bool, CryptoError> {
    return true;
  };
  return p;
}
// Decapsulation runs for real and then the lowest bit of the first byte is flipped, so the two
// sides of a KEM exchange disagree; a failed decapsulation passes through unchanged.
std::unique_ptr<TestProvider> wrong_shared_secret() {
  auto p = std::make_unique<TestProvider>(real_provider());
  p->kem_decapsulate_with = [](SuiteId s, ByteView sk, ByteView ct) {
    auto shared = real_provider().kem_decapsulate(s, sk, ct);
    if (shared) (*shared)[0] ^= 1;
    return shared;
  };
  return p;
}
// Turns a factory into a selector of the same type as no_provider, so &select<f> can be passed
// wherever &no_provider is.
template <std::unique_ptr<TestProvider> (*make)()>
Result<std::unique_ptr<CryptoProvider>, CryptoError> select() {
  return std::unique_ptr<CryptoProvider>(make());
}

// A home with all four entries, so that only the provider decides the doctor's verdict.
class DiagnosticsTest : public ::testing::Test {
 protected:
  // dir_ is declared before home_env_ and so is built first, which gives this initialiser a path
  // to set QUVAR_HOME to.
  DiagnosticsTest() : home_env_("QUVAR_HOME", (dir_.path() / "home").string()) {
    fs::create_directories(dir_.path() / "home" / "keys");
    fs::create_directories(dir_.path() / "home" / "trust");
    ::quvar::testing::write_file(dir_.path() / "home" / "config.toml", "");
  }
  TempDir dir_;
  ScopedEnv home_env_;
};

// Checks that need no provider still pass on stdout, the three provider rows fail on stderr, and
// the all-clear summary never prints.
TEST_F(DiagnosticsTest, DoctorWithoutAProviderFailsItsThreeRowsAndEndsWithStatusOne) {
  const Captured c = capture([] { return run_doctor_checks(&no_provider); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, marked(kFail, {"PQC Provider                   UNAVAILABLE",
                                  "KEM self-test                  FAILED",
                                  "Sig self-test                  FAILED"}) +
                       kDoctorFailed);
  EXPECT_NE(c.out.find(kOk + "CSPRNG                         OK\n"), std::string::npos);
  EXPECT_NE(c.out.find(kOk + "AEAD self-test                 passed\n"), std::string::npos);
  EXPECT_EQ(c.out.find("All critical"), std::string::npos);
}

TEST_F(DiagnosticsTest, DoctorCatchesAKemWhoseSecretsDisagree) {
  const Captured c = capture([] { return run_doctor_checks(&select<wrong_shared_secret>); });
  EXPECT_EQ(c.status, 1);
  // Only the KEM row fails: the provider is found and the signature check passes.
  EXPECT_EQ(c.err, marked(kFail, {"KEM self-test                  FAILED"}) + kDoctorFailed);
}

TEST_F(DiagnosticsTest, DoctorCatchesAVerifierThatAcceptsEverythingOnlyInTheSelfTest) {
  // The doctor signs and verifies the same message, so a verifier that says yes to anything
  // passes there; the self-test's tampered-message check is the one that notices.
  Captured c = capture([] { return run_doctor_checks(&select<broken_verifier>); });
  EXPECT_EQ(c.status, 0);
  c = capture([] { return run_self_test_checks(&select<broken_verifier>); });
  // Of the self-test's 15 checks only the tampered-message one fails.
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, marked(kFail, {"Sig rejects tampered message   FAIL"}) +
                       "\x1b[31m1 test(s) failed, 14 passed.\x1b[39m\n");
}

// The four passing checks need no provider; the other 11 fail, for 15 in all.
TEST_F(DiagnosticsTest, SelfTestWithoutAProviderPassesOnlyTheFourProviderFreeChecks) {
  const Captured c = capture([] { return run_self_test_checks(&no_provider); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "\x1b[33m\x1b[1mQuvAr Self-Test Suite\x1b[0m\x1b[39m\n\n" +
                       marked(kOk,
                              {
                                  "Passphrase wrap/unwrap         PASS",
                                  "Wrong passphrase rejected      PASS",
                                  "AEAD encrypt/decrypt roundtrip PASS",
                                  "AEAD rejects tampered ciphertext PASS",
                              }) +
                       "\n");
  EXPECT_EQ(c.err, marked(kFail,
                          {
                              "Provider available             FAIL",
                              "KEM keygen                     FAIL",
                              "Sig keygen                     FAIL",
                              "KEM encap/decap roundtrip      FAIL",
                              "Sign/verify roundtrip          FAIL",
                              "Sig rejects tampered message   FAIL",
                              "Container encrypt/decrypt roundtrip FAIL",
                              "Container rejects wrong key    FAIL",
                              "MTE-PQ5 encrypt/decrypt roundtrip FAIL",
                              "MTE-PQ5 rejects wrong \xcf\x84        FAIL",
                              "MTE-PQ5 rejects tampered envelope FAIL",
                          }) +
                       "\x1b[31m11 test(s) failed, 4 passed.\x1b[39m\n");
}

TEST_F(DiagnosticsTest, SelfTestCatchesAKemWhoseSecretsDisagree) {
  const Captured c = capture([] { return run_self_test_checks(&select<wrong_shared_secret>); });
  EXPECT_EQ(c.status, 1);
  // Containers then fail to open, so the roundtrips fail and the refusals still pass.
  EXPECT_EQ(c.err, marked(kFail, {"KEM encap/decap roundtrip      FAIL",
                                  "Container encrypt/decrypt roundtrip FAIL",
                                  "MTE-PQ5 encrypt/decrypt roundtrip FAIL"}) +
                       "\x1b[31m3 test(s) failed, 12 passed.\x1b[39m\n");
}

// ---- bench ----

// Operations that only the timed loops call fail; the setup steps work.
std::unique_ptr<TestProvider> fails_in_loops() {
  auto p = std::make_unique<TestProvider>(real_provider());
  p->kem_decapsulate_with = [](SuiteId, ByteView, ByteView) -> Result<SecretBytes, CryptoError> {
    return Err{CryptoError::crypto("decapsulation refused")};
  };
  p->sig_verify_with = [](SuiteId, ByteView, ByteView, ByteView) -> Result<bool, CryptoError> {
    return Err{CryptoError::crypto("verification refused")};
  };
  return p;
}
// Signing fails, which bench needs before its timed loops, so the run stops at setup.
std::unique_ptr<TestProvider> no_signing() {
  auto p = std::make_unique<TestProvider>(real_provider());
  p->sig_sign_with = [](SuiteId, ByteView, ByteView) -> Result<Bytes, CryptoError> {
    return Err{CryptoError::crypto("signing refused")};
  };
  return p;
}

TEST(BenchWithFaultyProvider, FailuresInsideTimedLoopsStillGiveAllNineRows) {
  BenchArgs args;
  args.iterations = 1;
  const auto p = fails_in_loops();
  const Captured c = capture([&] {
    auto r = run_bench(args, *p, true, true);
    // An error maps to -1, so the status check tells it apart from a normal 0.
    return r.ok() ? *r : -1;
  });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "");
  const Json rows = Json::parse(c.out);
  // Nine rows although decapsulate and verify failed in every loop; rows 2 and 5 are those two
  // operations.
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[2]["operation"], "KEM decapsulate");
  EXPECT_EQ(rows[5]["operation"], "Verify (1 KiB)");
}

TEST(BenchWithFaultyProvider, ASetupFailureEndsWithTheProvidersMessageAndNoResults) {
  BenchArgs args;
  args.iterations = 1;
  const auto p = no_signing();
  // A placeholder value, replaced by run_bench's result inside capture.
  CommandResult result = 0;
  const Captured c = capture([&] {
    result = run_bench(args, *p, false, false);
    // capture needs an int status; here the outcome is read from result instead.
    return 0;
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "cryptographic operation failed: signing refused");
  // Only the heading came before the failure.
  EXPECT_EQ(c.out,
            "\x1b[33m\x1b[1mQuvAr Benchmark \xe2\x80\x94 PQ5 (1 iterations)\x1b[0m\x1b[39m\n\n");
}

}  // namespace
}  // namespace quvar::cli
