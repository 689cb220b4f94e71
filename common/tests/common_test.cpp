/*
 * Unit tests for the common library: Result propagation and conversion, secret containers and
 * their wiping, constant-time comparison, hex, I/O error text, bounded file reading and OS
 * randomness. The file-reading tests build fixtures in a temporary directory and also read /proc,
 * /dev and a pipe, so they expect a Linux system.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <span>
#include <string>

#include "quvar/common/hex.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/random.hpp"
#include "quvar/common/result.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/common/text_file.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quvar {
namespace {

Result<int, std::string> half(int x) {
  if (x % 2) return Err{std::string("odd")};
  return x / 2;
}

Result<int, std::string> quarter(int x) {
  // QUVAR_TRY returns early with the first error. Example: 6 halves to 3, then half(3) fails with
  // "odd"; 5 fails at the first step.
  QUVAR_TRY(int h, half(x));
  return half(h);
}

TEST(Result, PropagatesValueAndError) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error(), "odd");
  EXPECT_EQ(quarter(5).error(), "odd");
}

struct CodedError {
  int code;
  std::string message() const { return "code " + std::to_string(code); }
};

TEST(Result, MapErrorConvertsOnlyTheError) {
  // The mapped code is the length of the error text, so "four" gives 4 and "ab" gives 2.
  const auto to_code = [](std::string e) { return CodedError{static_cast<int>(e.size())}; };
  Result<int, CodedError> kept = map_error(Result<int, std::string>(7), to_code);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, 7);
  Result<int, CodedError> mapped =
      map_error(Result<int, std::string>(Err{std::string("four")}), to_code);
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error().code, 4);
  Result<void, CodedError> void_mapped =
      map_error(Result<void, std::string>(Err{std::string("ab")}), to_code);
  ASSERT_FALSE(void_mapped.ok());
  EXPECT_EQ(void_mapped.error().code, 2);
  // A successful void Result stays successful.
  EXPECT_TRUE(map_error(Result<void, std::string>(), to_code).ok());
}

TEST(Result, WithContextPutsTheContextBeforeTheErrorText) {
  // The expected text is the context, a colon, then the error's message() or the string itself.
  EXPECT_EQ(with_context(Result<int, CodedError>(Err{CodedError{3}}), "loading").error(),
            "loading: code 3");
  EXPECT_EQ(with_context(Result<int, std::string>(Err{std::string("gone")}), "reading").error(),
            "reading: gone");
  // A success value passes through, and the context is ignored.
  EXPECT_EQ(*with_context(Result<int, CodedError>(5), "unused"), 5);
}

// Even when value and error share a type, Err{} marks the error side, so the two stay apart.
TEST(Result, SameValueAndErrorTypeStaysDistinct) {
  Result<std::string, std::string> ok = std::string("v");
  Result<std::string, std::string> bad = Err{std::string("e")};
  EXPECT_TRUE(ok.ok());
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "e");
}

TEST(SecretBytes, MoveLeavesSourceEmptyAndCloneIsExplicit) {
  SecretBytes a(ByteView(to_bytes("key")));
  SecretBytes b = std::move(a);
  // The test reads the moved-from source on purpose to check that it is empty, hence the lint
  // suppression.
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(as_text(b.view()), "key");
  SecretBytes c = b.clone();
  EXPECT_EQ(as_text(c.view()), "key");
  // truncate shortens only the clone; b keeps "key".
  c.truncate(1);
  EXPECT_EQ(as_text(c.view()), "k");
  c.wipe();
  EXPECT_TRUE(c.empty());
}

TEST(SecretBytes, TakeWipesSource) {
  Bytes plain = to_bytes("secret");
  SecretBytes s = SecretBytes::take(plain);
  // take empties the source container as well as copying it.
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(as_text(s.view()), "secret");
}

TEST(SecretString, TakeEmptiesTheSourceAndEqualityIsByteForByte) {
  std::string typed = "correct horse";
  SecretString s = SecretString::take(typed);
  EXPECT_TRUE(typed.empty());
  EXPECT_EQ(s.str(), "correct horse");
  EXPECT_TRUE(s.equals(s.clone()));
  // Shorter text and a one-letter difference both compare unequal.
  EXPECT_FALSE(s.equals(SecretString("correct hors")));
  EXPECT_FALSE(s.equals(SecretString("correct horsE")));
  SecretString moved = std::move(s);
  EXPECT_TRUE(s.empty());  // NOLINT(bugprone-use-after-move)
  // 13 is the byte length of "correct horse".
  EXPECT_EQ(moved.size(), 13u);
}

// The bytes a secret leaves behind are zero: the cut tail, the moved-from array, a wiped buffer.
TEST(SecretMemory, LeftoverBytesAreZeroed) {
  SecretBytes s(ByteView(to_bytes("0123456789")));
  // The raw pointer stays valid after truncate, because the allocation is kept, so it is used to
  // inspect the bytes past the new end.
  const std::uint8_t* raw = s.data();
  s.truncate(4);
  EXPECT_EQ(as_text(s.view()), "0123");
  // Bytes 4-9 of the same allocation must now be zero.
  for (std::size_t i = 4; i < 10; ++i) EXPECT_EQ(raw[i], 0) << i;
  s.truncate(8);  // never grows
  EXPECT_EQ(s.size(), 4u);

  SecretArray<4> a;
  a.array() = {1, 2, 3, 4};
  SecretArray<4> b = std::move(a);
  EXPECT_EQ(b.array(), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  // A moved-from SecretArray is all zeros, after move construction and move assignment alike.
  EXPECT_EQ(a.array(), (std::array<std::uint8_t, 4>{}));  // NOLINT(bugprone-use-after-move)
  SecretArray<4> c;
  c = std::move(b);
  EXPECT_EQ(b.array(), (std::array<std::uint8_t, 4>{}));  // NOLINT(bugprone-use-after-move)

  std::uint8_t buf[6] = {9, 9, 9, 9, 9, 9};
  secure_wipe(buf + 1, 4);
  // Only the four bytes in range are cleared; the bytes at each edge stay 9.
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{9, 0, 0, 0, 0, 9}));
  secure_wipe(nullptr, 4);  // nothing to do, no crash
}

TEST(CtEqual, ComparesContentAndLength) {
  EXPECT_TRUE(ct_equal(to_bytes("abc"), to_bytes("abc")));
  EXPECT_FALSE(ct_equal(to_bytes("abc"), to_bytes("abd")));
  EXPECT_FALSE(ct_equal(to_bytes("abc"), to_bytes("ab")));
  // Two empty views compare equal.
  EXPECT_TRUE(ct_equal({}, {}));
}

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  Bytes b{0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(hex_encode(b), "007fabff");
  EXPECT_EQ(hex_decode("007FabFF"), b);
  // Odd length and non-hex digits both fail.
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
  EXPECT_EQ(hex_decode(""), Bytes{});
}

TEST(IoError, DisplaysOsTextAndCode) {
  // The expected texts assume English system messages and Linux errno numbers.
  EXPECT_EQ(IoError::from_errno(ENOENT).message(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_errno(ENOENT).debug(),
            "Os { code: 2, message: \"No such file or directory\" }");
  EXPECT_EQ(IoError::other("unexpected end of file").message(), "unexpected end of file");
}

TEST(ReadUtf8File, WholeTextOrTheReasonItCannotBeHad) {
  testing::TempDir dir;
  // 200000 bytes take several 65536-byte reads, and the trailing two-byte sequence checks
  // validation across the joined text.
  const std::string big = std::string(200000, 'x') + "\xC3\xAB";  // past one read's buffer
  testing::write_file(dir / "big.txt", big);
  // A lone E9 byte after ASCII is not valid UTF-8.
  testing::write_file(dir / "latin1.txt", "caf\xE9");
  EXPECT_EQ(read_utf8_file(dir / "big.txt").value(), big);
  EXPECT_EQ(read_utf8_file(dir / "latin1.txt").error().message(),
            "stream did not contain valid UTF-8");
  EXPECT_EQ(read_utf8_file(dir / "missing").error().message(),
            "No such file or directory (os error 2)");
  // A directory opens, but fstat shows what it is and the read is refused with EISDIR.
  EXPECT_EQ(read_utf8_file(dir.path()).error().message(), "Is a directory (os error 21)");
}

TEST(ReadUtf8File, RecordFilesStopAtOneMebibyte) {
  testing::TempDir dir;
  // Exactly the limit is accepted; one byte more is refused.
  testing::write_file(dir / "full", std::string(kMaxRecordFileBytes, 'x'));
  testing::write_file(dir / "over", std::string(kMaxRecordFileBytes + 1, 'x'));
  EXPECT_EQ(read_utf8_file(dir / "full").value().size(), std::size_t{1048576});
  const IoError over = read_utf8_file(dir / "over").error();
  // refused marks a bound set by this code, as opposed to an error from the OS.
  EXPECT_TRUE(over.refused);
  EXPECT_EQ(over.message(), "file is larger than 1048576 bytes");
  // A file that reports no size is held to the bound while it is read.
  const IoError grown = read_utf8_file("/proc/self/status", 16).error();
  EXPECT_TRUE(grown.refused);
  EXPECT_EQ(grown.message(), "file is larger than 16 bytes");
  // Errors of the system are not refusals.
  EXPECT_FALSE(read_utf8_file(dir / "missing").error().refused);
}

TEST(ReadUtf8File, NamedPipesAndDevicesAreReadUpToTheBound) {
  testing::TempDir dir;
  // open follows the symlink; /dev/zero never ends, so the read stops at the limit.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  for (const std::filesystem::path& p : {dir / "zero", std::filesystem::path("/dev/urandom")}) {
    const IoError e = read_utf8_file(p).error();
    EXPECT_TRUE(e.refused) << p;
    EXPECT_EQ(e.message(), "file is larger than 1048576 bytes") << p;
  }
  // /dev/null reads as empty text, because its first read returns 0.
  EXPECT_EQ(read_utf8_file("/dev/null").value(), "");

  // A pipe, by its /dev/fd name as process substitution gives it.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "piped\n", 6), 6);
  ::close(ends[1]);
  // The write end was closed first, so the read sees end of file after the six bytes.
  EXPECT_EQ(read_utf8_file("/dev/fd/" + std::to_string(ends[0])).value(), "piped\n");
  ::close(ends[0]);
}

TEST(ReadUtf8File, ListedEntriesAreReadOnlyFromRegularFilesWithoutWaiting) {
  testing::TempDir dir;
  testing::write_file(dir / "plain", "text");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: opening must not block
  EXPECT_EQ(read_utf8_file(dir / "plain", kMaxRecordFileBytes, RecordSource::Listed).value(),
            "text");
  // A listed source accepts regular files only: a FIFO opened with O_NONBLOCK and a character
  // device are both refused.
  for (const std::filesystem::path& p : {dir / "fifo", std::filesystem::path("/dev/null")}) {
    const IoError e = read_utf8_file(p, kMaxRecordFileBytes, RecordSource::Listed).error();
    EXPECT_TRUE(e.refused) << p;
    EXPECT_EQ(e.message(), "not a regular file") << p;
  }
}

TEST(ReadRecordFile, HandsOverEveryPieceInOrder) {
  testing::TempDir dir;
  std::string text;
  // Increasing numbers give content that does not repeat, so pieces handed over out of order would
  // not match.
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i) + ",";
  testing::write_file(dir / "pieces", text);
  std::string seen;
  int pieces = 0;
  ASSERT_TRUE(read_record_file(dir / "pieces", kMaxRecordFileBytes, [&](std::span<const char> p) {
    seen.append(p.data(), p.size());
    ++pieces;
  }));
  EXPECT_EQ(seen, text);
  // More than one piece shows the callback runs once per read.
  EXPECT_GT(pieces, 1);
}

TEST(OsRandom, FillsBuffersOfAnySize) {
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(os_random(a).ok());
  ASSERT_TRUE(os_random(b).ok());
  // Two 64-byte draws that matched would be vanishingly unlikely.
  EXPECT_NE(a, b);
  // An empty span succeeds without entering the read loop.
  ASSERT_TRUE(os_random(std::span<std::uint8_t>{}).ok());
}

}  // namespace
}  // namespace quvar
