// Outside text in human output through the built program: file names, a stored certificate
// fingerprint, configuration values and environment text are shown escaped, each line stays
// one line, and JSON keeps the exact value.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "signing_fixture.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;

// A file name that clears the screen, breaks the line, returns the cursor, shifts columns, opens
// a C1 control sequence and turns the rest of the line right to left.
const std::string kHostile = "h\x1b[2J\n\r\t\xc2\x9b\xe2\x80\xae";
const std::string kShown = "h\\u{1b}[2J\\u{a}\\u{d}\\u{9}\\u{9b}\\u{202e}";

// The first byte offset of a control character or bidirectional control that the program did
// not write itself (its SGR colours and the line feed ending each line), or npos.
std::size_t foreign_control(const std::string& text) {
  const std::string s = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto next = [&](std::size_t k) {
      return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    if ((c < 0x20 && c != '\n') || c == 0x7f) return i;
    if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) return i;
    if (c == 0xe2 && next(1) == 0x80 && next(2) >= 0xaa && next(2) <= 0xae) return i;
    if (c == 0xe2 && next(1) == 0x81 && next(2) >= 0xa6 && next(2) <= 0xa9) return i;
  }
  return std::string::npos;
}

void expect_shown_not_obeyed(const RunResult& r, const std::string& expected,
                             const std::string& what) {
  EXPECT_EQ(foreign_control(r.out), std::string::npos) << what << ": " << r.out;
  EXPECT_EQ(foreign_control(r.err), std::string::npos) << what << ": " << r.err;
  EXPECT_NE((r.out + r.err).find(expected), std::string::npos)
      << what << "\nstdout: " << r.out << "\nstderr: " << r.err;
}

class OutsideText : public QuvarTest {
 protected:
  OutsideText() : alice(make_bundle(tmp(), "alice", "alice@example.org")) {
    write_file(tmp() / "note.txt", "meet at noon\n");
  }

  Bundle alice;
};

TEST_F(OutsideText, OutputPathsInSuccessLinesAreShownEscapedOnOneLine) {
  ASSERT_EQ(
      run({"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", "msg.quvar"}).status, 0);
  const struct {
    std::vector<std::string> args;
    std::string written, line;
  } cases[] = {
      {{"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", kHostile + ".quvar"},
       kHostile + ".quvar",
       green("Encrypted to " + kShown + ".quvar") + "\n"},
      {{"decrypt", "file", "-i", "msg.quvar", "-k", "alice.qkey", "--passphrase-file", "alice.pass",
        "-o", kHostile + ".txt"},
       kHostile + ".txt",
       green("Decrypted to " + kShown + ".txt") + "\n"},
      {{"sign", "-k", "alice.qkey", "-i", "note.txt", "-o", kHostile + ".qsig", "--passphrase-file",
        "alice.pass"},
       kHostile + ".qsig",
       green("Signature written to " + kShown + ".qsig") + "\n"},
      {{"keygen", "-s", "carol@example.org", "--passphrase-file", "alice.pass", "--kdf-memory",
        "8192", "--kdf-time", "1", "--kdf-threads", "1", "--out", kHostile},
       kHostile + ".qkey",
       "│ Private key ┆ " + kShown + ".qkey"},
      {{"armor", "note.txt", "-o", kHostile + ".asc"},
       kHostile + ".asc",
       "Armored: " + kShown + ".asc\n"},
  };
  for (const auto& c : cases) {
    const std::string what = c.args[0];
    const RunResult r = run(c.args);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    // The file itself has the name asked for; only its display is escaped.
    EXPECT_TRUE(fs::exists(tmp() / c.written)) << what;
    expect_shown_not_obeyed(r, c.line, what);
  }
}

TEST_F(OutsideText, JsonOutputKeepsThePathExactly) {
  const RunResult r = run({"--quiet", "--json", "encrypt", "file", "-i", "note.txt", "-r",
                           "alice.qpub", "-o", kHostile + ".quvar"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["out"], kHostile + ".quvar");
}

TEST_F(OutsideText, CertFingerprintShowsAStoredValueEscaped) {
  // ESC ] 0 ; retitles the terminal; a NUL and U+202E follow. The file holds "\u0000".
  format::QCertFile cert = self_signed_cert(alice);
  cert.certificate_fingerprint = std::string("\x1b]0;PWNED\x07\0\xe2\x80\xae", 14);
  save_cert(tmp() / "odd.qcert", cert);
  ASSERT_NE(read_file(tmp() / "odd.qcert").find("\\u0000"), std::string::npos);

  const struct {
    bool short_form;
    std::string out;
  } cases[] = {
      // Groups of eight bytes, then escaped.
      {false, "\\u{1b}]0;PWNE D\\u{7}\\u{0}\\u{202e}\n"},
      {true, "\\u{1b}]0;PWNED\\u{7}\\u{0}\\u{202e}\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"cert", "fingerprint", "odd.qcert"};
    if (c.short_form) args.push_back("--short");
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    expect_shown_not_obeyed(r, c.out, c.short_form ? "short" : "grouped");
  }
}

TEST_F(OutsideText, ErrorLinesShowOutsideTextEscapedAndStayOneLine) {
  const fs::path forged_home = tmp() / "forged-home";
  write_file(forged_home / "config.toml", "[defaults]\nprovider = \"x\\nerror: forged\"\n");
  const RunOptions forged{.env = {{"QUVAR_HOME", forged_home.string()}}};

  const struct {
    std::vector<std::string> args;
    RunOptions opts;
    int status;
    std::string err;
  } cases[] = {
      {{"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", "out.quvar"},
       forged,
       1,
       "error: unknown provider: 'x\\u{a}error: forged'\n"},
      {{"encrypt", "file", "-i", kHostile, "-r", "alice.qpub", "-o", "out.quvar"},
       {},
       1,
       "error: failed to read input file: " + kShown + "\n"},
      {{"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "--suite", kHostile},
       {},
       2,
       "error: invalid value '" + kShown + "' for '--suite <SUITE>'\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args, c.opts);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
    expect_shown_not_obeyed(r, c.err, c.err);
  }

  // The same value in the configuration table stays one row.
  const RunResult shown = run({"config", "show"}, forged);
  ASSERT_EQ(shown.status, 0) << shown.err;
  expect_shown_not_obeyed(shown, "│ defaults.provider          ┆ x\\u{a}error: forged │\n",
                          "config show");
}

TEST_F(OutsideText, WarningsAndCheckRowsShowOutsideTextEscaped) {
  const fs::path home = tmp() / kHostile;
  const RunOptions in_home{.env = {{"QUVAR_HOME", home.string()}}};
  ASSERT_EQ(run({"init"}, in_home).status, 0);

  const struct {
    std::vector<std::string> args;
    RunOptions opts;
    std::string line;
  } cases[] = {
      {{"init"},
       in_home,
       yellow("Config already exists at " + (tmp() / kShown).string() +
              "/config.toml. Use --force to reinitialize.") +
           "\n"},
      {{"doctor"},
       in_home,
       "\x1b[1m\x1b[32m[OK]\x1b[39m\x1b[0m QuvAr home                     " +
           (tmp() / kShown).string() + "\n"},
      {{"trust", "remove", kHostile},
       in_home,
       yellow("No entries found matching fingerprint prefix '" + kShown + "'") + "\n"},
      {{"version"},
       {.env = {{"QUVAR_LOG", "\x1b[2J=x\nforged"}}},
       "ignoring `\\u{1b}[2J=x\\u{a}forged`: invalid character `\\u{1b}` in target\n"},
      {{"playground", "--host", kHostile, "--no-open"},
       {},
       "WARNING: Playground bound to " + kShown + ", not localhost only!\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args, c.opts);
    expect_shown_not_obeyed(r, c.line, c.args[0]);
  }
}

}  // namespace
}  // namespace quvar::testing
