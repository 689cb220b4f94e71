/*
 * A gtest fixture whose suite setup runs keygen once for four recipients in one shared temporary
 * folder: alice and bob on pq5, carol on pq3 and mia on mte-pq5. Every test in the suite reads the
 * same bundles through static accessors instead of generating its own. Small helpers build the
 * RunOptions for piping standard input or setting TAU_PASS, and start a pseudo-terminal session
 * rooted in the test's own folders.
 */
#pragma once
// The fixture shared by the e2e_cmd_encrypt_*_test.cpp files: the recipients' bundles and
// the encrypt commands run through the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "encrypt_fixture.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/format/container_report.hpp"
#include "support/quvar_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/tty_session.hpp"

namespace quvar::testing::encrypt_e2e {

using namespace encrypt;
namespace fs = std::filesystem;
using crypto::SuiteId;
using Json = nlohmann::json;

inline std::string green(const std::string& s) {
  // ESC[32m turns the foreground green and ESC[39m restores only the default foreground, so
  // expected coloured output can be written from plain text.
  return "\x1b[32m" + s + "\x1b[39m";
}

inline const std::string kZeroFingerprint(64, '0');

class EncryptTest : public QuvarTest {
 protected:
  static void SetUpTestSuite() {
    // Created in suite setup rather than per test because each keygen runs the program; the
    // pointers live until TearDownTestSuite.
    keys_ = new TempDir();
    const fs::path d = keys_->path();
    alice_ = new Bundle(keygen(d, "alice", "pq5", "open sesame"));
    bob_ = new Bundle(keygen(d, "bob", "pq5", "bob's secret"));
    carol_ = new Bundle(keygen(d, "carol", "pq3", "carol's secret"));
    // The τ datum of an MTE-PQ5 bundle shares the bundle's passphrase.
    mia_ = new Bundle(keygen(d, "mia", "mte-pq5", "tau words"));
  }
  static void TearDownTestSuite() {
    // Freed in the reverse order of creation, with the folder that holds the bundles' files going
    // last.
    delete mia_;
    delete carol_;
    delete bob_;
    delete alice_;
    delete keys_;
  }

  static const Bundle& alice() { return *alice_; }
  static const Bundle& bob() { return *bob_; }
  static const Bundle& carol() { return *carol_; }
  static const Bundle& mia() { return *mia_; }
  // Dereferences the optional without a check, so this relies on mia's keygen having left a .qtau
  // file.
  static const Tau& mia_tau() { return *mia_->tau; }

  static std::string arg(const fs::path& p) { return p.string(); }
  static RunOptions input(std::string data) {
    RunOptions o;
    o.stdin_data = std::move(data);
    return o;
  }
  // The program with a pseudo-terminal as its controlling terminal, for the prompts.
  TtySession on_terminal(const std::vector<std::string>& args) const {
    TtyOptions o;
    o.env = {{"HOME", user_home().string()}};
    o.cwd = tmp();
    return TtySession(args, o);
  }
  static RunOptions tau_env(const std::string& value) {
    RunOptions o;
    // Only this one variable is added, and every other RunOptions field keeps its default.
    o.env.push_back({"TAU_PASS", value});
    return o;
  }

 private:
  // Inline statics give one definition, even though every test file includes this header.
  static inline TempDir* keys_ = nullptr;
  static inline Bundle* alice_ = nullptr;
  static inline Bundle* bob_ = nullptr;
  static inline Bundle* carol_ = nullptr;
  static inline Bundle* mia_ = nullptr;
};

}  // namespace quvar::testing::encrypt_e2e
