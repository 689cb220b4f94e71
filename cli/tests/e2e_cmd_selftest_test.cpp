// self-test through the built program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/quvar_fixture.hpp"

namespace quvar::testing {
namespace {

using SelfTestTest = QuvarTest;

// Three invocations must print exactly the same text and exit 0. They are the plain command, the
// command under global --json, and the command with a malformed config, an unknown provider and
// another home. So none of these options changes the self-test's output.
TEST_F(SelfTestTest, AllFifteenChecksPassWithTheBuiltInProvider) {
  // Each row is preceded by a bold green "[OK]" badge and one space.
  const std::string ok = "\x1b[1m\x1b[32m[OK]\x1b[39m\x1b[0m ";
  // Labels longer than 30 characters are written whole; τ counts as one character.
  const std::vector<std::string> rows = {
      "Provider available             PASS",      "KEM keygen                     PASS",
      "Sig keygen                     PASS",      "KEM encap/decap roundtrip      PASS",
      "Sign/verify roundtrip          PASS",      "Sig rejects tampered message   PASS",
      "Passphrase wrap/unwrap         PASS",      "Wrong passphrase rejected      PASS",
      "AEAD encrypt/decrypt roundtrip PASS",      "AEAD rejects tampered ciphertext PASS",
      "Container encrypt/decrypt roundtrip PASS", "Container rejects wrong key    PASS",
      "MTE-PQ5 encrypt/decrypt roundtrip PASS",   "MTE-PQ5 rejects wrong \xcf\x84        PASS",
      "MTE-PQ5 rejects tampered envelope PASS",
  };
  // The expected text is the yellow bold heading, a blank line, one badge line per row, a blank
  // line and the green summary. Fifteen rows match "All 15 tests passed."
  std::string expected = "\x1b[33m\x1b[1mQuvAr Self-Test Suite\x1b[0m\x1b[39m\n\n";
  for (const std::string& row : rows) expected += ok + row + "\n";
  expected += "\n\x1b[32mAll 15 tests passed.\x1b[39m\n";
  // The bracket of the array is never closed, so this file cannot be parsed as TOML; the third
  // invocation passes it with --config.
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
