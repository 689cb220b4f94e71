// Unlocking τ datum files: what reaches sealing and opening, and which faults are refused with
// which message. Passphrases come from an environment variable; the terminal cases run in a
// child process of its own session, with or without a pseudo-terminal as its controlling
// terminal, so no test can ever read from the terminal of whoever runs the suite.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "unlock/tau_unlock.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/format/timestamp.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace quvar::cli {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

constexpr char kPassVar[] = "QUVAR_TEST_TAU_PASS";
constexpr char kPass[] = "correct horse";
// 64 hex digits, or 32 bytes; the fault cases below shorten it to 31 bytes (62 digits), make it
// odd, or put a non-hex digit in it.
const std::string kFingerprint =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Minimal costs (256 memory, one pass, one lane) with a fixed salt of 16 bytes of 7. Every datum
// built from this shares that salt unless a test changes it.
crypto::KdfParams small_kdf() {
  crypto::KdfParams kdf;
  kdf.memory_cost = 256;
  kdf.time_cost = 1;
  kdf.parallelism = 1;
  kdf.salt = base64_encode(Bytes(16, 7));
  return kdf;
}

// Base64 of n bytes all equal to `fill`. For example, 32 bytes give 44 characters ending in a
// single '=', which the "seed without padding" case removes.
std::string seed_b64(std::size_t n, std::uint8_t fill = 0x5a) {
  return base64_encode(Bytes(n, fill));
}

// A datum whose wrapped secret is exactly `secret_text`.
format::QTauFile datum_with_secret(const std::string& secret_text) {
  format::QTauFile tau;
  // Suite 0x0200 with the name MTE-PQ5 is the accepted suite; the tests below expect 0x0101 and
  // 0xabcd to be refused.
  tau.suite_id = 0x0200;
  tau.suite_name = "MTE-PQ5";
  tau.key_fingerprint = kFingerprint;
  tau.section_count = 8;
  tau.policy_label = "default";
  tau.created_at = "2024-01-01T00:00:00Z";
  tau.kdf = small_kdf();
  // The helper returns a value, and ASSERT_* needs a void function, so EXPECT_TRUE records the
  // failure instead. The secret is wrapped under kPass with this datum's own KDF settings, so the
  // fixture's variable opens it.
  auto blob = crypto::wrap_secret(as_bytes(kPass), as_bytes(secret_text), tau.kdf);
  EXPECT_TRUE(blob.ok());
  tau.tau_encrypted = *blob;
  return tau;
}

// The baseline secret: a 32-byte seed of 0x5a and policy_id 1, which unlocks with the fixture's
// passphrase.
format::QTauFile good_datum() {
  return datum_with_secret(R"({"decoding_seed":")" + seed_b64(32) + R"(","policy_id":1})");
}

// Each test gets a fresh temporary directory, and kPassVar holds kPass while the fixture lives.
class TauUnlockTest : public ::testing::Test {
 protected:
  std::filesystem::path save(const format::QTauFile& tau, const std::string& name = "t.qtau") {
    const auto path = dir_.path() / name;
    EXPECT_TRUE(format::save_tau_file(path, tau).ok());
    return path;
  }
  // Reduces an unlock to one string: "unlocked", or the error message. It reads the passphrase
  // from kPassVar with `ask` false.
  std::string unlock_error(const std::filesystem::path& path) {
    auto r = unlock_tau_datum(path, std::string(kPassVar), false);
    return r ? "unlocked" : r.error().message;
  }

  TempDir dir_;
  ScopedEnv pass_{kPassVar, kPass};
};

// The unlocked record carries the decoded seed, the stored section count and the fingerprint
// decoded from hex. A far-future expiry does not block it.
TEST_F(TauUnlockTest, HandsOnSeedStoredSectionCountAndDecodedFingerprint) {
  format::QTauFile tau = good_datum();
  tau.section_count = 200;  // not checked here
  tau.key_fingerprint = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
  tau.expires_at = "9999-12-31T23:59:59Z";
  auto r = unlock_tau_datum(save(tau), std::string(kPassVar), false);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The seed is returned as bytes, the 32 bytes of 0x5a that good_datum encoded.
  EXPECT_EQ(hex_encode(r->seed()), hex_encode(Bytes(32, 0x5a)));
  EXPECT_EQ(r->section_count, 200);
  // Mixed-case hex comes back lowercase, so the fingerprint was decoded to bytes rather than kept
  // as text.
  EXPECT_EQ(hex_encode(r->fingerprint()),
            "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  // The views handed to opening point at the record itself.
  EXPECT_EQ(r->tau_key().decoding_seed.data(), r->decoding_seed.data());
  // Equal data pointers show that tau_key() returns views into the record, so the record must
  // outlive any use of them.
  EXPECT_EQ(r->tau_key().key_fingerprint.data(), r->key_fingerprint.data());
}

// Covers swapped member order, the array form [seed, policy], unknown members, and whitespace
// around the value.
TEST_F(TauUnlockTest, AcceptsEveryFormOfTheSecretTheRecordReaderAllows) {
  const std::string seed = seed_b64(32);
  const std::vector<std::string> texts = {
      R"({"policy_id":255,"decoding_seed":")" + seed + R"("})",
      R"([")" + seed + R"(",2])",
      R"(  {"extra":[1,{"x":null}],"decoding_seed":")" + seed + "\",\"policy_id\":0}\n\t",
  };
  // Each secret gets its own datum, saved under the default name t.qtau.
  for (const std::string& secret : texts) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(unlock_error(save(datum_with_secret(secret))), "unlocked");
  }
}

// Everything after the passphrase is read fails with one message, so a wrong passphrase,
// a damaged file and a bad secret look the same from outside.
TEST_F(TauUnlockTest, EveryFaultAfterLoadingGivesTheSameMessage) {
  const std::string seed = seed_b64(32);
  // A label for the trace, plus a mutation applied to a fresh good datum.
  struct Case {
    const char* what;
    std::function<void(format::QTauFile&)> damage;
  };
  const std::vector<Case> cases = {
      {"wrong passphrase",
       [](format::QTauFile& t) {
         // The secret is re-wrapped under "other" with the same KDF settings, so the fixture's
         // kPass no longer opens it.
         t.tau_encrypted = *crypto::wrap_secret(as_bytes("other"), as_bytes("{}"), t.kdf);
       }},
      {"tampered ciphertext", [](format::QTauFile& t) { t.tau_encrypted.ciphertext[2] ^= 1; }},
      {"31-byte seed",
       [](format::QTauFile& t) {
         // Both 31 and 33 bytes are refused; only a 32-byte seed unlocks.
         t = datum_with_secret(R"({"decoding_seed":")" + seed_b64(31) + R"(","policy_id":0})");
       }},
      {"33-byte seed",
       [](format::QTauFile& t) {
         t = datum_with_secret(R"({"decoding_seed":")" + seed_b64(33) + R"(","policy_id":0})");
       }},
      {"seed not Base64",
       [](format::QTauFile& t) {
         // The space and '!' are not in the Base64 alphabet.
         t = datum_with_secret(R"({"decoding_seed":"not base64!","policy_id":0})");
       }},
      {"seed without padding",
       [&](format::QTauFile& t) {
         // Drops the single '=' of the 44-character seed. In base64_decode the 43 characters leave
         // three symbols and no pad in the last group, which fails as "Invalid padding".
         std::string s = seed;
         s.pop_back();
         t = datum_with_secret(R"({"decoding_seed":")" + s + R"(","policy_id":0})");
       }},
      {"policy out of range",
       [&](format::QTauFile& t) {
         // 256 is one past the 255 that the previous test accepts.
         t = datum_with_secret(R"({"decoding_seed":")" + seed + R"(","policy_id":256})");
       }},
      {"policy missing",
       [&](format::QTauFile& t) { t = datum_with_secret(R"({"decoding_seed":")" + seed + "\"}"); }},
      {"seed repeated",
       [&](format::QTauFile& t) {
         // A repeated member is refused even when both copies are equal.
         t = datum_with_secret(R"({"decoding_seed":")" + seed + R"(","decoding_seed":")" + seed +
                               R"(","policy_id":0})");
       }},
      {"seed not a string",
       [](format::QTauFile& t) { t = datum_with_secret(R"({"decoding_seed":5,"policy_id":0})"); }},
      {"text after the value",
       [&](format::QTauFile& t) {
         // Non-blank text after the value is refused, while trailing whitespace is accepted in the
         // previous test.
         t = datum_with_secret(R"({"decoding_seed":")" + seed + R"(","policy_id":0} x)");
       }},
      {"not JSON", [](format::QTauFile& t) { t = datum_with_secret("\xff\xfe"); }},
      {"fingerprint not hex", [](format::QTauFile& t) { t.key_fingerprint[5] = 'g'; }},
      {"fingerprint 31 bytes", [](format::QTauFile& t) { t.key_fingerprint.resize(62); }},
      {"fingerprint odd length", [](format::QTauFile& t) { t.key_fingerprint.pop_back(); }},
      {"expired", [](format::QTauFile& t) { t.expires_at = "2000-01-01T00:00:00Z"; }},
  };
  // Each case starts from a fresh good datum, so exactly one fault is present at a time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    format::QTauFile tau = good_datum();
    c.damage(tau);
    // All sixteen faults, expiry included, must produce this same message.
    EXPECT_EQ(unlock_error(save(tau)), "mte reconstruction failed");
  }
}

// Failures to load the file name the path, unlike the faults that come after loading.
TEST_F(TauUnlockTest, RefusesWhatCannotBeLoadedNamingThePath) {
  const auto missing = dir_.path() / "missing.qtau";
  EXPECT_EQ(unlock_error(missing), "failed to load τ datum: " + missing.string());

  format::QTauFile tau = good_datum();
  // "qkey" in place of the "qtau" type that make_tau_datum writes.
  tau.type = "qkey";
  const auto wrong_type = save(tau, "wrong.qtau");
  EXPECT_EQ(unlock_error(wrong_type), "failed to load τ datum: " + wrong_type.string());

  const auto not_json = dir_.path() / "garbage.qtau";
  // The temporary stream is closed at the end of the statement, so the truncated JSON is on disk
  // before the unlock reads it.
  std::ofstream(not_json) << "{\"type\":";
  EXPECT_EQ(unlock_error(not_json), "failed to load τ datum: " + not_json.string());
}

// An entry is expired only when `now` sorts strictly after expires_at as bytes. Shorter prefixes
// sort first, the empty text sorts before everything, and letters sort after digits.
TEST(TauExpiry, ComparesTheTextsByteByByte) {
  struct Case {
    const char* now;
    const char* expires_at;
    bool expired;
  };
  for (const Case& c : std::vector<Case>{
           {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z", false},  // equal is not expired
           {"2024-05-01T12:00:01Z", "2024-05-01T12:00:00Z", true},
           {"2024-05-01T11:59:59Z", "2024-05-01T12:00:00Z", false},
           {"2024-05-01T12:00:00Z", "2024-05-01", true},  // the shorter text is the smaller
           {"2024-05-01", "2024-05-01T12:00:00Z", false},
           {"2024-05-01T12:00:00Z", "", true},
           {"2024-05-01T12:00:00Z", "garbage", false},  // 'g' sorts after every digit
       }) {
    SCOPED_TRACE(std::string(c.now) + " vs " + c.expires_at);
    EXPECT_EQ(tau_expired(c.now, c.expires_at), c.expired);
  }
}

// Uses the real clock: an hour ahead still unlocks, while one second behind is refused.
TEST_F(TauUnlockTest, ExpiryIsTestedAgainstTheClock) {
  format::QTauFile tau = good_datum();
  tau.expires_at = format::utc_timestamp(static_cast<std::uint64_t>(*format::unix_now() + 3600));
  EXPECT_EQ(unlock_error(save(tau, "later.qtau")), "unlocked");
  // The unlock reads the clock again after this point, so `now` is at least one second past expiry
  // and sorts after it.
  tau.expires_at = format::utc_timestamp(static_cast<std::uint64_t>(*format::unix_now() - 1));
  EXPECT_EQ(unlock_error(save(tau, "past.qtau")), "mte reconstruction failed");
}

// ---- The terminal: a child in a session of its own. ----

struct ChildResult {
  std::string result;    // what the child reports: "unlocked" or the error message
  std::string terminal;  // what the child wrote to its terminal
};

// Runs `body` in a child that has no controlling terminal, or a fresh pseudo-terminal as its
// controlling terminal when `tty_line` is given; the line is typed once `prompt` shows and the
// child has switched echo off.
ChildResult in_own_session(const std::function<std::string()>& body,
                           const std::optional<std::string>& tty_line = std::nullopt,
                           const std::string& prompt = "") {
  using namespace quvar::testing;
  // A pseudo-terminal exists only when a line is to be typed. Standard input is null, so any
  // passphrase must come through the controlling terminal. The timeout bounds a prompt that is
  // never answered.
  ChildOptions o{.session = tty_line ? Session::Terminal : Session::NoTerminal,
                 .stdin_from = Stdin::Null,  // standard input is never a terminal here
                 .timeout = std::chrono::seconds(30)};
  // One queued answer: when `prompt` appears on the terminal, the line plus a newline is typed.
  if (tty_line) o.answers.push_back({prompt, *tty_line + "\n"});
  // The child writes body's string to its standard output, which comes back as run.result.out. The
  // `(void)!` discards write's result.
  const ChildRun run = run_in_child(
      [&] {
        const std::string out = body();
        (void)!::write(STDOUT_FILENO, out.data(), out.size());
        return 0;
      },
      std::move(o));
  // The lambda returns 0 after writing, so any other status means the child did not finish the
  // body normally.
  EXPECT_EQ(run.result.status, 0);
  return ChildResult{run.result.out, run.terminal};
}

// Like unlock_error, but the caller picks the variable name (or none) and the `ask` flag; it runs
// inside the child.
std::string outcome(const std::filesystem::path& path, std::optional<std::string> env,
                    bool ask) {
  auto r = unlock_tau_datum(path, env, ask);
  return r ? "unlocked" : r.error().message;
}

TEST_F(TauUnlockTest, WithoutAUsablePassphraseSourceItAsksTheTerminalOnce) {
  const auto path = save(good_datum());
  // Keeps this variable unset, so naming it gives no passphrase.
  ScopedEnv unset("QUVAR_TEST_TAU_UNSET", std::nullopt);
  // No variable, an unset variable, with and without `ask`: always the terminal.
  for (const std::optional<std::string>& env :
       {std::optional<std::string>(), std::optional<std::string>("QUVAR_TEST_TAU_UNSET")}) {
    for (const bool ask : {false, true}) {
      SCOPED_TRACE(std::string(env ? "unset variable" : "no variable") +
                   (ask ? ", ask" : ""));
      // With no controlling terminal, every combination ends in the terminal read error.
      EXPECT_EQ(in_own_session([&] { return outcome(path, env, ask); }).result,
                "failed to read passphrase from terminal");
      const ChildResult typed =
          in_own_session([&] { return outcome(path, env, ask); }, kPass, "\u03c4 passphrase: ");
      EXPECT_EQ(typed.result, "unlocked");
      EXPECT_NE(typed.terminal.find("\u03c4 passphrase: "), std::string::npos);
      // The passphrase must not appear in the terminal transcript, which shows echo was off while
      // it was typed.
      EXPECT_EQ(typed.terminal.find(kPass), std::string::npos) << "echoed";
    }
  }
}

// Only one answer is queued, and the wrong passphrase yields the unlock failure, not a second
// prompt.
TEST_F(TauUnlockTest, AWrongTypedPassphraseIsNotAskedAgain) {
  const auto path = save(good_datum());
  const ChildResult r = in_own_session([&] { return outcome(path, std::nullopt, false); },
                                       "wrong", "\u03c4 passphrase: ");
  EXPECT_EQ(r.result, "mte reconstruction failed");
}

// These checks run in a child without a terminal and with `ask` set, so getting the suite message
// rather than the terminal error proves the suite is checked first.
TEST_F(TauUnlockTest, WrongSuiteAndLoadFailuresComeBeforeAnyPrompt) {
  format::QTauFile tau = good_datum();
  tau.suite_id = 0x0101;
  const auto pq5 = save(tau, "pq5.qtau");
  // Without a controlling terminal a prompt would turn into the terminal error.
  EXPECT_EQ(in_own_session([&] { return outcome(pq5, std::nullopt, true); }).result,
            "τ datum has wrong suite id: 0x0101");
  tau.suite_id = 0xabcd;
  // Run in-process, since the variable supplies the passphrase. The id is printed as four
  // lowercase hex digits.
  EXPECT_EQ(unlock_error(save(tau, "odd.qtau")), "τ datum has wrong suite id: 0xabcd");
  // Expiry is judged before the passphrase too.
  tau = good_datum();
  tau.expires_at = "1999-01-01T00:00:00Z";
  const auto old = save(tau, "old.qtau");
  // Gives the reconstruction message, not the terminal error, so expiry is checked before any
  // prompt.
  EXPECT_EQ(in_own_session([&] { return outcome(old, std::nullopt, true); }).result,
            "mte reconstruction failed");
}

// ---- Building a datum ----

TEST(MakeTauDatum, BuildsARecordThatUnlocksToItsOwnSecret) {
  TempDir dir;
  crypto::KdfParams costs = small_kdf();
  costs.memory_cost = 512;
  costs.time_cost = 2;
  costs.version = 16;          // not carried over
  costs.algorithm = "other";   // not carried over
  // Builds a datum from the fingerprint text as given, 17 sections, the label "archive", policy 1,
  // the costs and kPass.
  auto made = make_tau_datum("FP-as-it-stands", 17, "archive", 1, costs, kPass);
  ASSERT_TRUE(made.ok()) << made.error().message;
  const format::QTauFile& tau = *made;
  EXPECT_EQ(tau.type, "qtau");
  EXPECT_EQ(tau.version, "1.0");
  EXPECT_EQ(tau.suite_id, 0x0200);
  EXPECT_EQ(tau.suite_name, "MTE-PQ5");
  EXPECT_EQ(tau.key_fingerprint, "FP-as-it-stands");
  EXPECT_EQ(tau.section_count, 17);
  EXPECT_EQ(tau.policy_label, "archive");
  EXPECT_FALSE(tau.expires_at.has_value());
  // created_at must parse as a UTC timestamp, and no expiry is set.
  EXPECT_TRUE(format::parse_utc_timestamp(tau.created_at).has_value()) << tau.created_at;
  // The algorithm and version are fixed, while memory, time and lanes come from `costs`.
  EXPECT_EQ(tau.kdf.algorithm, "argon2id");
  EXPECT_EQ(tau.kdf.memory_cost, 512u);
  EXPECT_EQ(tau.kdf.time_cost, 2u);
  EXPECT_EQ(tau.kdf.parallelism, 1u);
  EXPECT_EQ(tau.kdf.version, 19u);
  auto salt = base64_decode(tau.kdf.salt);
  ASSERT_TRUE(salt.ok());
  EXPECT_EQ(salt->size(), 16u);
  // The salt is a fresh 16 bytes, not the salt passed in `costs`.
  EXPECT_NE(tau.kdf.salt, costs.salt);

  // Unwrapping with kPass yields the JSON secret. Re-serializing it must give the same text, and
  // its seed must decode to 32 bytes.
  auto secret_text = crypto::unwrap_secret(as_bytes(kPass), tau.tau_encrypted, tau.kdf);
  ASSERT_TRUE(secret_text.ok());
  const std::string text(reinterpret_cast<const char*>(secret_text->data()), secret_text->size());
  auto secret = format::tau_secret_from_json(text);
  ASSERT_TRUE(secret.ok()) << text;
  EXPECT_EQ(secret->policy_id, 1);
  EXPECT_EQ(text, format::tau_secret_to_json(*secret));  // compact, in the writer's form
  auto seed = base64_decode(secret->decoding_seed);
  ASSERT_TRUE(seed.ok());
  ASSERT_EQ(seed->size(), 32u);

  // Two datums never share a seed or a salt.
  auto again = make_tau_datum("FP", 8, "default", 0, costs, kPass);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->kdf.salt, tau.kdf.salt);
  EXPECT_NE(again->tau_encrypted.ciphertext, tau.tau_encrypted.ciphertext);
}

TEST(MakeTauDatum, WrappingFailureNamesTheCoreError) {
  crypto::KdfParams costs = small_kdf();
  costs.parallelism = 0;  // Argon2id refuses
  auto made = make_tau_datum(kFingerprint, 8, "default", 0, costs, kPass);
  ASSERT_FALSE(made.ok());
  // rfind at position 0 returning 0 is a prefix test, since the core error text follows the
  // prefix.
  EXPECT_EQ(made.error().message.rfind("failed to encrypt τ secret: ", 0), 0u)
      << made.error().message;
}

// The last extension (or none) becomes ".qtau", and then ".tmp" is appended; "a.b.qtau" keeps its
// inner ".b".
TEST(TauTempPath, ReplacesTheExtension) {
  for (const auto& [target, temp] : std::vector<std::pair<std::string, std::string>>{
           {"team.qtau", "team.qtau.tmp"},
           {"team", "team.qtau.tmp"},
           {"dir/tau.bin", "dir/tau.qtau.tmp"},
           {"a.b.qtau", "a.b.qtau.tmp"},
       }) {
    EXPECT_EQ(tau_temp_path(target).string(), temp);
  }
}

}  // namespace
}  // namespace quvar::cli
