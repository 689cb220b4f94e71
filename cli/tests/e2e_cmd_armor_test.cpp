// armor and dearmor through the built program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/quvar_fixture.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;

// The armor of "hello\n" under a label.
std::string armor_of_hello(const std::string& label) {
  return "-----BEGIN " + label + "-----\naGVsbG8K\n-----END " + label + "-----\n";
}

// New files get 0666 less the umask; tests run under a umask that shows it.
class ArmorTest : public QuvarTest {
 protected:
  // Sets umask 027 for each test so a new file gets 0666 less 027, which is 0640; an expected mode
  // of 0600 therefore comes from the program narrowing the file itself, not from the umask.
  ArmorTest() : old_umask_(::umask(027)) {}
  // Restores the umask saved by the constructor so later tests in the same process see the
  // original mask.
  ~ArmorTest() override { ::umask(old_umask_); }

 private:
  // The umask in force before this fixture was built; only the destructor reads it.
  mode_t old_umask_;
};

// ---- armor ----

TEST_F(ArmorTest, LabelAndOutputNameFollowTheExtension) {
  // One armor run: the input name, the file name the program should report and write, the label
  // expected in the BEGIN and END lines, and the expected permission bits.
  struct Case {
    std::string input;
    std::string output;
    std::string label;
    unsigned mode;
  };
  // The label follows only the last extension, matched exactly: "a.qkey.bak" ends in ".bak" and
  // "k.QKEY" differs in case, so both fall back to the message label. A leading dot as in
  // ".profile" is no extension. The output is always the input name plus ".asc".
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf.asc", "QUVAR MESSAGE", 0640},
      {"alice.qkey", "alice.qkey.asc", "QUVAR PRIVATE KEY", 0600},
      {"k.QKEY", "k.QKEY.asc", "QUVAR MESSAGE", 0640},  // the comparison is case-sensitive
      {"bob.qpub", "bob.qpub.asc", "QUVAR PUBLIC KEY", 0640},
      {"bob.qcert", "bob.qcert.asc", "QUVAR CERTIFICATE", 0640},
      {"m.qsig", "m.qsig.asc", "QUVAR SIGNATURE", 0640},
      {"a.qkey.bak", "a.qkey.bak.asc", "QUVAR MESSAGE", 0640},
      {"notes", "notes.asc", "QUVAR MESSAGE", 0640},
      {".profile", ".profile.asc", "QUVAR MESSAGE", 0640},
      {"sub/x.quvar", "sub/x.quvar.asc", "QUVAR MESSAGE", 0640},
      // An extension that is not UTF-8 is no record kind; the name keeps it as U+FFFD.
      {"bin.\xff", "bin.\xef\xbf\xbd.asc", "QUVAR MESSAGE", 0640},
  };
  // Each case writes "hello\n", armors it and checks the reported name, the armored text, the
  // mode, that stderr is empty and that the input is left as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    write_file(tmp() / c.input, "hello\n");
    const RunResult r = run({"armor", c.input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Armored: " + c.output + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(tmp() / c.output), armor_of_hello(c.label));
    // 0640 is 0666 less umask 027; only the private key label yields 0600.
    EXPECT_EQ(mode_of(tmp() / c.output), c.mode);
    EXPECT_EQ(read_file(tmp() / c.input), "hello\n");
  }
}

// Both spellings of the output option are tried, and the input name alone still picks the private
// key label and the 0600 mode, though "shared.txt" has no key extension.
TEST_F(ArmorTest, OutOptionNamesTheFileAndThePrivateKeyLabelStillComesFromTheInput) {
  write_file(tmp() / "alice.qkey", "hello\n");
  for (const std::string flag : {"-o", "--out"}) {
    SCOPED_TRACE(flag);
    const RunResult r = run({"armor", "alice.qkey", flag, "shared.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Armored: shared.txt\n");
    EXPECT_EQ(read_file(tmp() / "shared.txt"), armor_of_hello("QUVAR PRIVATE KEY"));
    EXPECT_EQ(mode_of(tmp() / "shared.txt"), 0600u);
    // Removing the output makes the second flag's run create the file afresh instead of replacing
    // the first run's copy.
    fs::remove(tmp() / "shared.txt");
  }
}

TEST_F(ArmorTest, ReplacesAnExistingOutputWithoutAskingAndNarrowsAPrivateKeysCopy) {
  write_file(tmp() / "notes", "hello\n");
  write_file(tmp() / "alice.qkey", "hello\n");
  // Longer than the new armor, so any leftover tail would show if the program wrote over the file
  // without truncating it.
  write_file(tmp() / "notes.asc", "old contents that are longer than the new armor text ....\n");
  write_file(tmp() / "alice.qkey.asc", "old\n");
  ::chmod((tmp() / "alice.qkey.asc").c_str(), 0644);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"armor", "notes"}, {"-f", "armor", "alice.qkey"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(read_file(tmp() / "notes.asc"), armor_of_hello("QUVAR MESSAGE"));
  EXPECT_EQ(read_file(tmp() / "alice.qkey.asc"), armor_of_hello("QUVAR PRIVATE KEY"));
  EXPECT_EQ(mode_of(tmp() / "alice.qkey.asc"), 0600u);
}

TEST_F(ArmorTest, RoundTripsArbitraryBytesThroughDearmor) {
  std::string bytes;
  // Byte i is (37*i + 11) mod 256: i=0 gives 11, i=1 gives 48. As 37 is odd, each run of 256
  // indices meets every byte value, so zero bytes and high bytes are all included.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 37 + 11) % 256);
  write_file(tmp() / "blob.bin", bytes);
  RunResult r = run({"armor", "blob.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string armored = read_file(tmp() / "blob.bin.asc");
  // 1000 bytes are 1336 Base64 characters: 20 full lines of 64 and one of 56.
  EXPECT_EQ(std::count(armored.begin(), armored.end(), '\n'), 23);
  r = run({"dearmor", "blob.bin.asc", "--out", "back.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Dearmored: back.bin\n");
  EXPECT_EQ(read_file(tmp() / "back.bin"), bytes);
}

// An empty input still gets both armor lines, with END directly after BEGIN.
TEST_F(ArmorTest, ArmorOfAnEmptyFileHasNoBase64Lines) {
  write_file(tmp() / "empty", "");
  const RunResult r = run({"armor", "empty"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(tmp() / "empty.asc"),
            "-----BEGIN QUVAR MESSAGE-----\n-----END QUVAR MESSAGE-----\n");
}

// Covers a missing input, a directory as input, an output in a missing directory and a directory
// as output; each must fail with exit status 1, no stdout and one error line.
TEST_F(ArmorTest, ReadAndWriteFailuresNameTheFileAndWriteNothing) {
  write_file(tmp() / "notes", "hello\n");
  fs::create_directory(tmp() / "adir");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"armor", "missing.txt"}, "failed to read missing.txt"},
      {{"armor", "adir"}, "failed to read adir"},
      {{"armor", "notes", "-o", "nodir/notes.asc"}, "failed to write nodir/notes.asc"},
      {{"armor", "notes", "-o", "adir"}, "failed to write adir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
  }
  // None of the failed runs may leave a default ".asc" file or create the missing directory.
  EXPECT_FALSE(fs::exists(tmp() / "missing.txt.asc"));
  EXPECT_FALSE(fs::exists(tmp() / "adir.asc"));
  EXPECT_FALSE(fs::exists(tmp() / "nodir"));
}

// A broken configuration file and an unknown provider do not stop armor or dearmor; the bench and
// cert tests expect the same options to fail.
TEST_F(ArmorTest, NeedsNoConfigurationOrProvider) {
  write_file(tmp() / "bad.toml", "not = [toml");
  write_file(tmp() / "notes", "hello\n");
  RunResult r = run({"--config", "bad.toml", "--provider", "nonsense", "armor", "notes"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"--config", "bad.toml", "--provider", "nonsense", "dearmor", "notes.asc", "-o", "n2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(tmp() / "n2"), "hello\n");
}

// ---- dearmor ----

TEST_F(ArmorTest, DearmorOutputNameDropsAscOrTheExtension) {
  // One dearmor run: the armored input name and the output name the program should derive from it.
  struct Case {
    std::string input;
    std::string output;
  };
  // Every trailing ".asc" is dropped, as "x.asc.asc" gives "x"; failing that, only the last
  // extension is dropped, as "archive.tar.gz" gives "archive.tar". The directory part is kept.
  const std::vector<Case> cases = {
      {"note.asc", "note"},
      {"m.qsig.asc", "m.qsig"},
      {"x.asc.asc", "x"},
      {"msg.txt", "msg"},
      {"a.b.c", "a.b"},
      {"dir/k.qpub.asc", "dir/k.qpub"},
      {"archive.tar.gz", "archive.tar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    write_file(tmp() / c.input, armor_of_hello("QUVAR PUBLIC KEY"));
    const RunResult r = run({"dearmor", c.input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Dearmored: " + c.output + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(tmp() / c.output), "hello\n");
    // The output gets 0640 even under the public key label: only armoring a private key narrows
    // the mode.
    EXPECT_EQ(mode_of(tmp() / c.output), 0640u);
    EXPECT_EQ(read_file(tmp() / c.input), armor_of_hello("QUVAR PUBLIC KEY"));
  }
}

// Every known label decodes the same way, and a longer existing "in" is replaced in full, leaving
// no trailing old bytes.
TEST_F(ArmorTest, DearmorAcceptsEveryLabelAndReplacesAnExistingOutput) {
  for (const std::string label : {"QUVAR PRIVATE KEY", "QUVAR PUBLIC KEY", "QUVAR CERTIFICATE",
                                  "QUVAR MESSAGE", "QUVAR SIGNATURE"}) {
    SCOPED_TRACE(label);
    write_file(tmp() / "in.asc", armor_of_hello(label));
    write_file(tmp() / "in", "previous, longer contents\n");
    const RunResult r = run({"dearmor", "in.asc"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(tmp() / "in"), "hello\n");
  }
}

// The output is compared with the input as files, not as strings: "./note" and "d/../note" name
// the same file, and "d/link" reaches it through a symlink. The error shows the output path as the
// user typed it.
TEST_F(ArmorTest, DearmorRefusesToWriteOverItsOwnInput) {
  const std::string armored = armor_of_hello("QUVAR MESSAGE");
  write_file(tmp() / "note", armored);
  fs::create_directory(tmp() / "d");
  // The target is relative to the directory "d", so the link resolves to tmp()/note.
  fs::create_symlink("../note", tmp() / "d" / "link");
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  // "note" has no extension to drop, so its default output name is the input itself.
  const std::vector<Case> cases = {
      {{"dearmor", "note"}, "note"},  // the default name of a file without extension
      {{"dearmor", "note", "-o", "./note"}, "./note"},
      {{"dearmor", "note", "-o", "d/../note"}, "d/../note"},
      {{"dearmor", "d/link", "--out", "note"}, "note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: output file is the same as the input: " + c.shown + "\n");
    // Each refused run must leave the armored input byte for byte as it was.
    EXPECT_EQ(read_file(tmp() / "note"), armored);
  }
}

// Cases: mismatched BEGIN and END labels, an unknown label, no BEGIN line, no END line, a byte
// that is not valid UTF-8, a missing input and an output in a missing directory.
TEST_F(ArmorTest, DearmorFailuresWriteNothing) {
  write_file(tmp() / "mismatch.asc",
             "-----BEGIN QUVAR MESSAGE-----\naGVsbG8K\n-----END QUVAR PUBLIC KEY-----\n");
  write_file(tmp() / "unknown.asc",
             "-----BEGIN QUVAR SECRET-----\naGVsbG8K\n-----END QUVAR SECRET-----\n");
  write_file(tmp() / "nobegin.asc", "aGVsbG8K\n");
  write_file(tmp() / "noend.asc", "-----BEGIN QUVAR MESSAGE-----\naGVsbG8K\n");
  write_file(tmp() / "badb64.asc",
             "-----BEGIN QUVAR MESSAGE-----\naGVsbG8\n-----END QUVAR MESSAGE-----\n");
  write_file(tmp() / "latin1.asc",
             "-----BEGIN QUVAR MESSAGE-----\n\xe9\n-----END QUVAR MESSAGE-----\n");
  write_file(tmp() / "good.asc", armor_of_hello("QUVAR MESSAGE"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string not_written;
  };
  // A non-UTF-8 file is reported as a read failure, not as malformed armor; not_written names the
  // default output or the missing directory that must not appear.
  const std::vector<Case> cases = {
      {{"dearmor", "mismatch.asc"},
       "dearmor failed: malformed key: armor type mismatch: BEGIN 'QUVAR MESSAGE' vs END "
       "'QUVAR PUBLIC KEY'",
       "mismatch"},
      {{"dearmor", "unknown.asc"},
       "dearmor failed: malformed key: unknown armor label: 'QUVAR SECRET'",
       "unknown"},
      {{"dearmor", "nobegin.asc"},
       "dearmor failed: malformed key: missing BEGIN armor line",
       "nobegin"},
      {{"dearmor", "noend.asc"}, "dearmor failed: malformed key: missing END armor line", "noend"},
      {{"dearmor", "latin1.asc"}, "failed to read latin1.asc", "latin1"},
      {{"dearmor", "missing.asc"}, "failed to read missing.asc", "missing"},
      {{"dearmor", "good.asc", "-o", "nodir/good"}, "failed to write nodir/good", "nodir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(tmp() / c.not_written));
  }
  // "aGVsbG8" has 7 characters, not a multiple of 4, so decoding fails; only the prefix is checked
  // because the decoder's own text follows it.
  const RunResult r = run({"dearmor", "badb64.asc"});
  EXPECT_EQ(r.status, 1);
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(r.err.rfind("error: dearmor failed: malformed key: base64 decode error: ", 0), 0u)
      << r.err;
  EXPECT_FALSE(fs::exists(tmp() / "badb64"));
}

}  // namespace
}  // namespace quvar::testing
