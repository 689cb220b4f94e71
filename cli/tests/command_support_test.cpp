// The helpers the command handlers share: output files, default names, armor, fingerprints
// and the passphrase sources (the terminal ones under a pseudo-terminal).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/file_helpers.hpp"
#include "files/read_file.hpp"
#include "unlock/passphrase.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/format/armor.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using format::ArmorKind;
using quvar::testing::read_file;
using quvar::testing::ScopedEnv;
using quvar::testing::TempDir;
using quvar::testing::write_file;

// Gives the permission bits, including setuid, setgid and sticky, of what the path resolves to,
// since stat follows links. It gives 0 when stat fails, so a missing file reads as mode 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the process-wide umask for its lifetime. umask returns the previous mask, which the
// destructor puts back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// ---- default output names ----

TEST(DefaultOutputNames, DeriveFromTheInput) {
  using Fn = fs::path (*)(const std::optional<fs::path>&, const fs::path&);
  // One row per input: fn is one of the three default-name functions. The rows show that ".quvar"
  // and ".quvar.asc" are removed, even when repeated. The match is case-sensitive ("msg.QUVAR"
  // gives "msg.dec"). Without such a suffix the last extension becomes ".dec", or ".dec" is
  // appended when there is none; a dot in a directory name ("dir.d/blob") is not an extension.
  struct Case {
    Fn fn;
    const char* input;
    const char* expected;
  } cases[] = {
      {default_encrypt_output, "secret.pdf", "secret.pdf.quvar"},
      {default_encrypt_output, "archive.tar.gz", "archive.tar.gz.quvar"},
      {default_encrypt_output, "notes", "notes.quvar"},
      {default_encrypt_output, ".profile", ".profile.quvar"},
      {default_encrypt_output, "dir.d/notes", "dir.d/notes.quvar"},
      {default_encrypt_output, "/abs/x.txt", "/abs/x.txt.quvar"},
      {default_decrypt_output, "secret.pdf.quvar", "secret.pdf"},
      {default_decrypt_output, "archive.tar.gz.quvar", "archive.tar.gz"},
      {default_decrypt_output, "dir/msg.quvar", "dir/msg"},
      {default_decrypt_output, "secret.pdf.quvar.asc", "secret.pdf"},
      {default_decrypt_output, "msg.quvar.asc", "msg"},
      {default_decrypt_output, "msg.quvar.asc.quvar.asc", "msg"},
      {default_decrypt_output, "msg.QUVAR", "msg.dec"},
      {default_decrypt_output, "msg.asc", "msg.dec"},
      {default_decrypt_output, "blob.bin", "blob.dec"},
      {default_decrypt_output, "blob", "blob.dec"},
      {default_decrypt_output, "dir.d/blob", "dir.d/blob.dec"},
      {default_decrypt_output, "name\xff.quvar.asc", "name\xff"},  // not UTF-8: kept intact
      {default_signature_output, "report.pdf", "report.pdf.qsig"},
      {default_signature_output, "notes", "notes.qsig"},
      {default_signature_output, ".profile", ".profile.qsig"},
  };
  // With no explicit output the name is derived from the input; the second check shows that a
  // given output is returned unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(c.fn(std::nullopt, c.input).native(), c.expected) << c.input;
    // An explicit output always wins.
    EXPECT_EQ(c.fn(fs::path("chosen.out"), c.input).native(), "chosen.out") << c.input;
  }
}

// ---- fingerprints ----

TEST(ParseFingerprintHex, AcceptsSixtyFourDigitsOfEitherCase) {
  // The same 64 digits in upper case must parse to the same 32 bytes, which hex_encode gives back
  // in lower case.
  const std::string lower = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";
  std::string upper = lower;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& text : {lower, upper}) {
    auto fp = parse_fingerprint_hex(text);
    ASSERT_TRUE(fp.ok()) << text;
    EXPECT_EQ(hex_encode(*fp), lower);
  }
}

TEST(ParseFingerprintHex, Refusals) {
  const std::string d64(64, 'a');
  // The rows fix which error comes first. An odd length (63) fails as hex before any length check.
  // An even but wrong length (62, 66 or 0) fails on length. A bad character in a 64-character text
  // fails as hex: that includes 'g', a space, a two-byte UTF-8 letter or a "0x" prefix.
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {d64.substr(0, 63), "invalid fingerprint hex"},
      {d64.substr(0, 62), "fingerprint must be 32 bytes"},
      {d64 + "aa", "fingerprint must be 32 bytes"},
      {"", "fingerprint must be 32 bytes"},
      {d64.substr(0, 63) + "g", "invalid fingerprint hex"},
      {d64.substr(0, 62) + " a", "invalid fingerprint hex"},
      {d64.substr(0, 62) + "\xc3\xa9", "invalid fingerprint hex"},  // 64 bytes, one not ASCII
      {"0x" + d64.substr(0, 62), "invalid fingerprint hex"},
  };
  for (const auto& c : cases) {
    auto fp = parse_fingerprint_hex(c.text);
    ASSERT_FALSE(fp.ok()) << c.text;
    EXPECT_EQ(fp.error().message, c.message) << c.text;
  }
}

// ---- armor where raw bytes are expected ----

TEST(DearmorIfArmored, DecodesArmorOfAnyKind) {
  // NUL and high bytes in the payload show that the decoded bytes come back unchanged.
  const Bytes payload = {'Q', 'V', 0x00, 0xff, 0x10, 0x80};
  for (ArmorKind kind : {ArmorKind::PrivateKey, ArmorKind::PublicKey, ArmorKind::Certificate,
                         ArmorKind::Message, ArmorKind::Signature}) {
    auto out = dearmor_if_armored(to_bytes(format::armor_encode(payload, kind)));
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(*out, payload);
  }
}

TEST(DearmorIfArmored, OtherBytesPassUnchanged) {
  const std::string armored = format::armor_encode(to_bytes("hi"), ArmorKind::Message);
  // The marker is recognised only at byte 0 and in upper case. A leading space, newline or UTF-8
  // byte order mark, a cut-off marker or a lower-case "begin" all leave the input treated as raw
  // bytes.
  const std::string cases[] = {
      "",
      std::string("QV\x00\x01raw container", 17),
      "-----BEGI",  // shorter than the marker
      " " + armored,
      "\n" + armored,
      "\xef\xbb\xbf" + armored,
      "-----begin QUVAR MESSAGE-----\n",
  };
  for (const std::string& text : cases) {
    auto out = dearmor_if_armored(to_bytes(text));
    ASSERT_TRUE(out.ok()) << text;
    EXPECT_EQ(as_text(*out), text);
  }
}

TEST(DearmorIfArmored, Refusals) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"-----BEGIN QUVAR MESSAGE-----\n\xff\n-----END QUVAR MESSAGE-----\n",
       "armored file is not valid UTF-8"},
      {"-----BEGIN QUVAR MESSAGE-----\nAAAA\n",
       "dearmor failed: malformed key: missing END armor line"},
      {"-----BEGIN QUVAR MESSAGE-----\nA===\n-----END QUVAR MESSAGE-----\n",
       "dearmor failed: malformed key: base64 decode error: "},
      {"-----BEGIN NOTHING-----\nAAAA\n-----END NOTHING-----\n",
       "dearmor failed: malformed key: unknown armor label: 'NOTHING'"},
  };
  // Only the prefix of each message is compared, so the decoder's trailing detail can vary.
  for (const auto& c : cases) {
    auto out = dearmor_if_armored(to_bytes(c.text));
    ASSERT_FALSE(out.ok()) << c.text;
    // The decoder's own detail after the prefix is its business.
    EXPECT_EQ(out.error().message.substr(0, std::string_view(c.message).size()), c.message);
  }
}

// ---- atomic output ----

class OutputFile : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so dir_ exists before the two paths are built
  // from it. temp_ is the target's name plus ".tmp". The 022 umask holds for every test using this
  // fixture.
  TempDir dir_;
  fs::path target_ = dir_ / "out.quvar";
  fs::path temp_ = dir_ / "out.quvar.tmp";
  ScopedUmask umask_{022};
};

// The new file gets 0666 filtered by the umask: 0644 under 022 and 0600 under 077. The temporary
// file does not survive a success, and empty contents are written too.
TEST_F(OutputFile, WritesANewFileWithUmaskMode) {
  ASSERT_TRUE(write_output_atomic(target_, to_bytes("new"), false).ok());
  EXPECT_EQ(read_file(target_), "new");
  EXPECT_EQ(mode_of(target_), 0644u);
  EXPECT_FALSE(fs::exists(temp_));

  ScopedUmask strict(077);
  const fs::path other = dir_ / "plain";
  ASSERT_TRUE(write_output_atomic(other, to_bytes(""), false).ok());
  EXPECT_EQ(mode_of(other), 0600u);
  EXPECT_EQ(read_file(other), "");
}

// Without force the old bytes stay and no temporary file is left. With force the result has the
// new file's mode (0644), not the 0600 set on the file it replaced.
TEST_F(OutputFile, ExistingTargetNeedsForce) {
  write_file(target_, "old");
  ::chmod(target_.c_str(), 0600);
  auto refused = write_output_atomic(target_, to_bytes("new"), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "file already exists: " + target_.string() + ". Use --force to overwrite.");
  EXPECT_EQ(read_file(target_), "old");
  EXPECT_FALSE(fs::exists(temp_));

  ASSERT_TRUE(write_output_atomic(target_, to_bytes("new"), true).ok());
  EXPECT_EQ(read_file(target_), "new");
  EXPECT_EQ(mode_of(target_), 0644u);  // the new file's mode, not the replaced one's
}

// The existence check follows a link, so a link to a file counts as an existing target. A dangling
// link is replaced by a regular file, and the file it pointed to is never created.
TEST_F(OutputFile, LinksAtTheTargetAreJudgedByWhatTheyPointTo) {
  // A link to an existing file is an existing target.
  write_file(dir_ / "real", "real");
  fs::create_symlink(dir_ / "real", target_);
  EXPECT_FALSE(write_output_atomic(target_, to_bytes("x"), false).ok());
  fs::remove(target_);
  // A dangling link is no target: it is replaced by the file, never written through.
  fs::create_symlink(dir_ / "nowhere", target_);
  ASSERT_TRUE(write_output_atomic(target_, to_bytes("x"), false).ok());
  EXPECT_FALSE(fs::is_symlink(target_));
  EXPECT_EQ(read_file(target_), "x");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

// What sits at the conventional temporary name belongs to someone else: a link there is
// neither followed nor removed, and a file there keeps its bytes.
TEST_F(OutputFile, WhatIsAtTheTemporaryNameIsLeftAlone) {
  // A link to another file already sits at the temporary name. The write still succeeds, the
  // link's target keeps its bytes, and the link itself is still there afterwards.
  write_file(dir_ / "victim", "precious");
  fs::create_symlink(dir_ / "victim", temp_);
  ASSERT_TRUE(write_output_atomic(target_, to_bytes("data"), false).ok());
  EXPECT_EQ(read_file(dir_ / "victim"), "precious");
  EXPECT_EQ(read_file(target_), "data");
  EXPECT_FALSE(fs::is_symlink(target_));
  EXPECT_TRUE(fs::is_symlink(temp_));

  fs::remove(temp_);
  // Likewise a regular file at that name keeps its contents even when force replaces the target.
  write_file(temp_, "the user's notes");
  ASSERT_TRUE(write_output_atomic(target_, to_bytes("2"), true).ok());
  EXPECT_EQ(read_file(target_), "2");
  EXPECT_EQ(read_file(temp_), "the user's notes");
}

// A missing parent directory fails while creating the temporary file, and the message names the
// target plus ".tmp".
TEST_F(OutputFile, FailuresNameTheFileAndLeaveTheTarget) {
  const fs::path missing = dir_ / "no-such-dir" / "out.quvar";
  auto w = write_output_atomic(missing, to_bytes("x"), false);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message, "failed to write temp file " + missing.string() + ".tmp");

  // A directory in the target's place cannot be renamed over: nothing is left behind.
  fs::create_directories(target_ / "inside");
  // Renaming a file onto a non-empty directory fails. The check below counts one entry in the test
  // directory, the directory itself, so the temporary file was removed.
  w = write_output_atomic(target_, to_bytes("x"), true);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message, "failed to rename " + temp_.string() + " -> " + target_.string());
  EXPECT_TRUE(fs::is_directory(target_ / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

// ---- armored copies ----

class ArmoredCopy : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path file_ = dir_ / "mykey.qkey";
  fs::path copy_ = dir_ / "mykey.qkey.asc";
  // Built with an explicit length of 18 bytes so the embedded NUL and the 0xff byte are kept: 15
  // JSON characters, '\n', '\0' and 0xff.
  std::string content_ = std::string("{\"type\":\"qkey\"}\n\x00\xff", 18);
};

TEST_F(ArmoredCopy, WritesTheArmorBesideTheFile) {
  // Umask 0 exposes the mode the function asks for: 0600 for a private key's copy and 0666 for the
  // public kinds.
  ScopedUmask umask(0);
  struct Case {
    ArmorKind kind;
    unsigned mode;
  } cases[] = {
      {ArmorKind::PrivateKey, 0600},  // same secrets as the key file
      {ArmorKind::PublicKey, 0666},
      {ArmorKind::Signature, 0666},
  };
  for (const auto& c : cases) {
    write_file(file_, content_);
    // The copy sits beside the file with ".asc" appended, and holds armor_encode of the file's
    // exact bytes.
    ASSERT_TRUE(write_armored_copy(file_, c.kind, false).ok());
    EXPECT_EQ(read_file(copy_), format::armor_encode(to_bytes(content_), c.kind));
    EXPECT_EQ(mode_of(copy_), c.mode);
    fs::remove(copy_);
  }
}

TEST_F(ArmoredCopy, ExistingCopyOnlyWarnsWithoutForce) {
  write_file(file_, content_);
  write_file(copy_, "old copy");
  ::chmod(copy_.c_str(), 0644);
  ::testing::internal::CaptureStderr();
  // Without force an existing copy is not an error: a yellow warning goes to standard error and
  // the old copy stays as it was.
  auto r = write_armored_copy(file_, ArmorKind::PrivateKey, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(err, "\x1b[33mArmored file already exists: " + copy_.string() + "\x1b[39m\n");
  EXPECT_EQ(read_file(copy_), "old copy");

  // With force it is overwritten, and a private key's copy is narrowed to the owner.
  ::testing::internal::CaptureStderr();
  // With force the copy is rewritten without a warning, and its mode drops from 0644 to 0600 for a
  // private key.
  ASSERT_TRUE(write_armored_copy(file_, ArmorKind::PrivateKey, true).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read_file(copy_), format::armor_encode(to_bytes(content_), ArmorKind::PrivateKey));
  EXPECT_EQ(mode_of(copy_), 0600u);
}

// The messages are the operating system's texts with the errno value: ENOENT (2) for a missing
// source file, EISDIR (21) when a directory sits at the copy's name.
TEST_F(ArmoredCopy, ErrorsAreTheSystemErrors) {
  auto r = write_armored_copy(file_, ArmorKind::PublicKey, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");

  write_file(file_, content_);
  fs::create_directories(copy_ / "x");
  r = write_armored_copy(file_, ArmorKind::PublicKey, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Is a directory (os error 21)");
}

// ---- same file ----

TEST(IsSameFile, ComparesDeviceAndInode) {
  // Two paths are the same file when they share device and inode. A symlink is followed and a hard
  // link shares the inode. A missing path never matches, not even itself.
  TempDir dir;
  write_file(dir / "a", "x");
  write_file(dir / "b", "x");
  fs::create_symlink(dir / "a", dir / "link");
  fs::create_hard_link(dir / "a", dir / "hard");
  EXPECT_TRUE(is_same_file(dir / "a", dir / "a"));
  EXPECT_TRUE(is_same_file(dir / "a", dir.path() / "." / "a"));
  EXPECT_TRUE(is_same_file(dir / "link", dir / "a"));
  EXPECT_TRUE(is_same_file(dir / "hard", dir / "a"));
  EXPECT_FALSE(is_same_file(dir / "a", dir / "b"));
  EXPECT_FALSE(is_same_file(dir / "a", dir / "missing"));
  EXPECT_FALSE(is_same_file(dir / "missing", dir / "missing"));
}

// ---- passphrase file and variable ----

TEST(PassphraseFile, OnlyTrailingLineBreaksAreRemoved) {
  // Only CR and LF at the very end are stripped, in any mix and number. Leading line breaks, inner
  // breaks, spaces and tabs stay, and non-ASCII UTF-8 passes unchanged.
  TempDir dir;
  const fs::path file = dir / "pass";
  struct Case {
    std::string content, expected;
  } cases[] = {
      {"secret", "secret"},
      {"secret\n", "secret"},
      {"secret\r\n\n", "secret"},
      {"secret\n\r\n\r", "secret"},
      {"  secret \t\n", "  secret \t"},
      {"\n\nsecret", "\n\nsecret"},
      {"a\nb\n", "a\nb"},
      {"\r\n\n", ""},
      {"", ""},
      {"p\xc3\xa4ss\xe2\x82\xac\n", "p\xc3\xa4ss\xe2\x82\xac"},
  };
  // A variable given too is not looked at.
  ScopedEnv env("QUVAR_TEST_PASS", "from env");
  // The file is chosen even though the variable is set and holds other text.
  for (const auto& c : cases) {
    write_file(file, c.content);
    auto p = read_passphrase("Passphrase", file, std::string("QUVAR_TEST_PASS"), false);
    ASSERT_TRUE(p.ok()) << p.error().message;
    EXPECT_EQ(p->str(), c.expected);
  }
}

TEST(PassphraseFile, UnreadableFileIsAnErrorEvenWithOtherSources) {
  TempDir dir;
  ScopedEnv env("QUVAR_TEST_PASS", "from env");
  write_file(dir / "latin1", "caf\xe9\n");
  fs::create_directory(dir / "adir");
  // A missing file, a file that is not UTF-8 (byte 0xe9) and a directory each give the same error.
  // Neither the variable nor the prompt allowed by ask=true is tried instead.
  for (const fs::path& file : {dir / "missing", dir / "latin1", dir / "adir"}) {
    auto p = read_passphrase("Passphrase", file, std::string("QUVAR_TEST_PASS"), true);
    ASSERT_FALSE(p.ok()) << file;
    EXPECT_EQ(p.error().message, "failed to read passphrase file: " + file.string());
  }
}

TEST(PassphraseFile, ReadUpToOneMebibyteAndRefusedPastIt) {
  TempDir dir;
  // "full" is exactly kMaxRecordFileBytes bytes including its newline, and is accepted with the
  // newline stripped. "over" is one byte past the limit and is refused.
  write_file(dir / "full", std::string(kMaxRecordFileBytes - 1, 'p') + "\n");
  write_file(dir / "over", std::string(kMaxRecordFileBytes + 1, 'p'));
  auto full = read_passphrase("Passphrase", dir / "full", std::nullopt, false);
  ASSERT_TRUE(full.ok()) << full.error().message;
  EXPECT_EQ(full->size(), kMaxRecordFileBytes - 1);
  auto over = read_passphrase("Passphrase", dir / "over", std::nullopt, false);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message, "failed to read passphrase file: " + (dir / "over").string() +
                                      ": file is larger than 1048576 bytes");
}

// ---- payload inputs read whole ----

// What a pipe carrying `bytes` gives read_fd_upto under `limit` (the writer runs beside it).
Result<Bytes, crypto::CryptoError> through_pipe(std::size_t bytes, std::uint64_t limit) {
  // A child writes `bytes` bytes into the pipe while this process reads. The parent closes its
  // copy of the write end so the reader sees end of input once the child is done. It closes the
  // read end before stop, so a writer still blocked after the reader gave up (the 500000-byte
  // case) stops instead of waiting.
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  quvar::testing::Child writer(
      [&] {
        ::close(fds[0]);
        const std::string data(bytes, 'z');
        std::size_t done = 0;
        while (done < data.size()) {
          const ssize_t n = ::write(fds[1], data.data() + done, data.size() - done);
          // A failed or zero write ends the child with status 1 instead of looping forever.
          if (n <= 0) return 1;
          done += static_cast<std::size_t>(n);
        }
        return 0;
      },
      {});
  ::close(fds[1]);
  auto r = read_fd_upto(fds[0], limit);
  ::close(fds[0]);
  writer.stop();
  return r;
}

TEST(ReadWhole, InputsStopOneBytePastTheirLimit) {
  // Exactly the limit is accepted. For any larger input the reader stops one byte past the limit,
  // so the message says 200001 bytes even when 500000 were offered.
  auto exact = through_pipe(200000, 200000);
  ASSERT_TRUE(exact.ok()) << exact.error().message();
  EXPECT_EQ(exact->size(), 200000u);
  for (const std::size_t bytes : {std::size_t{200001}, std::size_t{500000}}) {
    auto over = through_pipe(bytes, 200000);
    ASSERT_FALSE(over.ok()) << bytes;
    EXPECT_EQ(over.error().kind(), crypto::CryptoError::Kind::FileTooLarge);
    EXPECT_EQ(over.error().message(), "file too large: 200001 bytes (max 200000 bytes)");
  }
  // A device that never ends.
  auto zero = read_file_bytes("/dev/zero", 100000);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "file too large: 100001 bytes (max 100000 bytes)");
}

TEST(ReadWhole, RegularFilesAreJudgedByTheirSizeFirst) {
  TempDir dir;
  write_file(dir / "small", std::string(1000, 's'));
  // For a regular file the size is checked before reading, so the error reports the real size of
  // 1000 bytes rather than limit + 1. Without a limit argument the default limit applies.
  EXPECT_EQ(read_file_bytes(dir / "small", 1000).value().size(), 1000u);
  auto over = read_file_bytes(dir / "small", 999);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "file too large: 1000 bytes (max 999 bytes)");
  EXPECT_EQ(read_file_bytes(dir / "missing").error().kind(), crypto::CryptoError::Kind::Io);
}

// read_failure adds the error's text only for refusals and oversize files. Plain I/O errors, other
// I/O failures and JSON errors give just the caller's context.
TEST(ReadFailure, ShowsWhyOnlyForRefusals) {
  using crypto::CryptoError;
  const struct {
    CryptoError error;
    std::string expected;
  } cases[] = {
      {CryptoError::io(IoError::from_errno(ENOENT)), "failed to load a.qpub"},
      {CryptoError::io(IoError::other("stream did not contain valid UTF-8")),
       "failed to load a.qpub"},
      {CryptoError::json({"expected value", 1, 1}), "failed to load a.qpub"},
      {CryptoError::io(IoError::refusal("not a regular file")),
       "failed to load a.qpub: not a regular file"},
      {CryptoError::file_too_large(11, 10),
       "failed to load a.qpub: file too large: 11 bytes (max 10 bytes)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_failure("failed to load a.qpub", c.error).message, c.expected);
}

TEST(PassphraseEnv, ValueIsTakenAsItIs) {
  struct Case {
    std::string value;
  } cases[] = {{"secret"}, {""}, {"  spaced\n"}, {"\xc3\xa4"}};
  // Unlike a file's contents, the variable's value is used as it is: empty, with spaces and a
  // trailing newline, or non-ASCII.
  for (const auto& c : cases) {
    ScopedEnv env("QUVAR_TEST_PASS", c.value);
    auto p = read_passphrase("Passphrase", std::nullopt, std::string("QUVAR_TEST_PASS"), false);
    ASSERT_TRUE(p.ok()) << p.error().message;
    EXPECT_EQ(p->str(), c.value);
  }
}

// ---- the terminal, under a pseudo-terminal ----

struct PtyOutcome {
  // Everything the child wrote to the terminal, prompts included.
  std::string terminal;  // everything the child wrote to the terminal
  std::string result;    // what the body returned ("ok:<passphrase>" or "err:<message>")
  bool echo_after = false;
  // Exit status, or 128 plus the signal number when a signal ended the child.
  int status = -1;  // exit status, or 128 + signal
};

struct Step {
  // The text that must appear on the terminal before `send` is typed.
  std::string wait_for;  // text to see on the terminal first
  std::string send;
};

// Runs `body` in a child in a new session. With `with_tty` the child's controlling terminal
// is a fresh pseudo-terminal driven by `steps`; standard input is the terminal when
// `stdin_tty`, else an empty pipe.
PtyOutcome run_with_terminal(const std::function<std::string()>& body,
                             const std::vector<Step>& steps, bool with_tty = true,
                             bool stdin_tty = false) {
  using namespace quvar::testing;
  // Standard input is the terminal only when there is a terminal and stdin_tty is set; otherwise
  // it is an empty pipe. The 60-second timeout bounds a child that waits for input that never
  // comes.
  ChildOptions o{.session = with_tty ? Session::Terminal : Session::NoTerminal,
                 .stdin_from = with_tty && stdin_tty ? Stdin::Terminal : Stdin::Data,
                 .timeout = std::chrono::seconds(60)};
  // Typed as soon as the text shows: the prompt must not come before echo is off.
  for (const Step& step : steps) o.answers.push_back({step.wait_for, step.send, false});
  // The body's text is written raw to standard output, and comes back as result.out.
  const ChildRun run = run_in_child(
      [&] {
        const std::string out = body();
        (void)!::write(STDOUT_FILENO, out.data(), out.size());
        return 0;
      },
      std::move(o));
  return PtyOutcome{run.terminal, run.result.out, run.echo_after, run.result.status};
}

// Formats a passphrase result as "ok:<text>" or "err:<message>" for comparison.
std::string describe(Result<SecretString, AppError> r) {
  return r.ok() ? "ok:" + std::string(r->str()) : "err:" + r.error().message;
}

// Gives no file and no variable, so the terminal is the only source, and only when ask is set or
// standard input is the terminal.
std::function<std::string()> ask_existing(bool ask) {
  return [ask] {
    return describe(read_passphrase("Key passphrase", std::nullopt, std::nullopt, ask));
  };
}

std::function<std::string()> ask_new() {
  return [] { return describe(read_new_passphrase("New key passphrase")); };
}

TEST(PassphrasePrompt, ReadsAHiddenLineFromTheControllingTerminal) {
  struct Case {
    const char* typed;
    const char* result;
  } cases[] = {
      {"hunter2\n", "ok:hunter2"},
      {"with cr\r", "ok:with cr"},  // ICRNL turns the Enter key's CR into LF
      {"lit\x16\r\n", "ok:lit"},    // a literal CR (Ctrl-V Ctrl-M) before the LF
      {"lit\x16\rx\n", "ok:lit\rx"},
      {"\n", "ok:"},
      {"  two  words \n", "ok:  two  words "},
  };
  for (const auto& c : cases) {
    // Standard input is redirected; with `ask` the prompt still goes to the terminal.
    PtyOutcome o = run_with_terminal(ask_existing(true), {{"Key passphrase: ", c.typed}});
    EXPECT_EQ(o.result, c.result) << c.typed;
    // The prompt is written first and in full: 16 characters.
    EXPECT_EQ(o.terminal.substr(0, 16), "Key passphrase: ");
    // Up to the first four typed characters must not show on the terminal, which proves echo was
    // off. The check is skipped when those characters are only spaces, CR or LF, as in the "\n"
    // row.
    std::string word = std::string(c.typed).substr(0, 4);
    if (word.find_first_not_of(" \r\n") != std::string::npos) {
      EXPECT_EQ(o.terminal.find(word), std::string::npos) << "echoed: " << o.terminal;
    }
    EXPECT_TRUE(o.echo_after);
  }
  // Standard input on the terminal: no `ask` needed.
  PtyOutcome o =
      run_with_terminal(ask_existing(false), {{"Key passphrase: ", "tty\n"}}, true, true);
  EXPECT_EQ(o.result, "ok:tty");
}

TEST(PassphrasePrompt, NoSourceWithoutTerminalInputIsRefusedSilently) {
  // Standard input is a pipe and ask is false, so there is no source. The result is an error, and
  // nothing is written to the terminal.
  PtyOutcome o = run_with_terminal(ask_existing(false), {});
  EXPECT_EQ(o.result,
            "err:no passphrase source: use --passphrase-file, --passphrase-env, or "
            "--ask-passphrase");
  EXPECT_EQ(o.terminal, "");
}

TEST(PassphrasePrompt, UnsetVariableNeverFallsBackToThePrompt) {
  for (bool ask : {false, true}) {
    // An unset variable, a value that is not UTF-8 and a name containing '=' each give the same
    // error. The prompt is never used, even with ask set and a terminal on standard input.
    PtyOutcome o = run_with_terminal(
        [ask] {
          ::unsetenv("QUVAR_TEST_UNSET");
          std::string out = describe(read_passphrase("Key passphrase", std::nullopt,
                                                     std::string("QUVAR_TEST_UNSET"), ask));
          ::setenv("QUVAR_TEST_BAD", "\xff", 1);
          out += "|" + describe(read_passphrase("Key passphrase", std::nullopt,
                                                std::string("QUVAR_TEST_BAD"), ask));
          out += "|" +
                 describe(read_passphrase("Key passphrase", std::nullopt, std::string("A=B"), ask));
          return out;
        },
        {}, true, true);
    EXPECT_EQ(o.result,
              "err:env var 'QUVAR_TEST_UNSET' not set or not valid UTF-8|"
              "err:env var 'QUVAR_TEST_BAD' not set or not valid UTF-8|"
              "err:env var 'A=B' not set or not valid UTF-8");
    EXPECT_EQ(o.terminal, "");
  }
}

TEST(PassphrasePrompt, TerminalFailures) {
  // No controlling terminal at all.
  PtyOutcome o = run_with_terminal(ask_existing(true), {}, false);
  EXPECT_EQ(o.result, "err:failed to read passphrase from terminal");
  // End of input before a line ending (Ctrl-D on an empty line, or after some text).
  for (const char* typed : {"\x04", "abc\x04\x04"}) {
    o = run_with_terminal(ask_existing(true), {{"Key passphrase: ", typed}});
    EXPECT_EQ(o.result, "err:failed to read passphrase from terminal") << typed;
    EXPECT_TRUE(o.echo_after);
  }
}

TEST(PassphrasePrompt, InterruptRestoresEcho) {
  // Ctrl-C raises SIGINT, which kills the child (status 128 + SIGINT) before it prints anything,
  // and echo is still back on.
  PtyOutcome o = run_with_terminal(ask_existing(true), {{"Key passphrase: ", "sec\x03"}});
  EXPECT_EQ(o.status, 128 + SIGINT);
  EXPECT_EQ(o.result, "");
  EXPECT_TRUE(o.echo_after);
}

TEST(NewPassphrase, AsksTwiceAndCompares) {
  struct Case {
    const char* first;
    const char* second;
    const char* result;
  } cases[] = {
      {"same\n", "same\n", "ok:same"},
      {"\n", "\n", "ok:"},
      {"one\n", "two\n", "err:passphrases do not match"},
      {"abc\n", "abcd\n", "err:passphrases do not match"},
      {"one\n", "\x04", "err:failed to read passphrase confirmation"},
  };
  // The second prompt is the first one prefixed with "Confirm ". A mismatch, even a one-character
  // longer second entry, and end of input at confirmation are refused; two empty entries are
  // accepted.
  for (const auto& c : cases) {
    PtyOutcome o = run_with_terminal(
        ask_new(), {{"New key passphrase: ", c.first}, {"Confirm New key passphrase: ", c.second}});
    EXPECT_EQ(o.result, c.result) << c.first << c.second;
    EXPECT_NE(o.terminal.find("Confirm New key passphrase: "), std::string::npos);
    EXPECT_TRUE(o.echo_after);
  }
  // End of input at the first prompt fails before the confirmation is shown. Without a terminal
  // the first read already fails with the same message.
  PtyOutcome o = run_with_terminal(ask_new(), {{"New key passphrase: ", "\x04"}});
  EXPECT_EQ(o.result, "err:failed to read passphrase");
  EXPECT_EQ(o.terminal.find("Confirm"), std::string::npos);
  // No terminal: the first prompt already fails.
  o = run_with_terminal(ask_new(), {}, false);
  EXPECT_EQ(o.result, "err:failed to read passphrase");
}

}  // namespace
}  // namespace quvar::cli
