// self-test through the built program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/quvar_fixture.hpp"

namespace quvar::testing {
namespace {

using SelfTestTest = QuvarTest;

TEST_F(SelfTestTest, AllFifteenChecksPassWithTheBuiltInProvider) {
  const std::string ok = "\x1b[1m\x1b[32m[OK]\x1b[39m\x1b[0m ";
  // Labels longer than 30 characters are written whole; τ counts as one character.
  const std::string expected =
      "\x1b[33m\x1b[1mQuvAr Self-Test Suite\x1b[0m\x1b[39m\n\n" +
      ok + "Provider available             PASS\n" +
      ok + "KEM keygen                     PASS\n" +
      ok + "Sig keygen                     PASS\n" +
      ok + "KEM encap/decap roundtrip      PASS\n" +
      ok + "Sign/verify roundtrip          PASS\n" +
      ok + "Sig rejects tampered message   PASS\n" +
      ok + "Passphrase wrap/unwrap         PASS\n" +
      ok + "Wrong passphrase rejected      PASS\n" +
      ok + "AEAD encrypt/decrypt roundtrip PASS\n" +
      ok + "AEAD rejects tampered ciphertext PASS\n" +
      ok + "Container encrypt/decrypt roundtrip PASS\n" +
      ok + "Container rejects wrong key    PASS\n" +
      ok + "MTE-PQ5 encrypt/decrypt roundtrip PASS\n" +
      ok + "MTE-PQ5 rejects wrong \xcf\x84        PASS\n" +
      ok + "MTE-PQ5 rejects tampered envelope PASS\n" +
      "\n\x1b[32mAll 15 tests passed.\x1b[39m\n";
  write_file(tmp() / "bad.toml", "not = [toml");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"self-test"},
        {"--json", "self-test"},
        {"self-test", "--config", "bad.toml", "--provider", "nonsense", "--home", "elsewhere"}}) {
    SCOPED_TRACE(args.front());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
  }
}

}  // namespace
}  // namespace quvar::testing
