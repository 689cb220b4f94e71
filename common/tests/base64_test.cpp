#include "quvar/common/base64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quvar/common/random.hpp"

namespace quvar {
namespace {

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(as_bytes(c.plain)), c.encoded);
    auto d = base64_decode(c.encoded);
    ASSERT_TRUE(d.ok()) << c.encoded << ": " << d.error();
    EXPECT_EQ(as_text(*d), c.plain);
  }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  EXPECT_EQ(base64_encode(ByteView(all).first(3)), "//79");
  for (std::size_t len = 0; len <= all.size(); ++len) {
    ByteView v = ByteView(all).first(len);
    std::string text = base64_encode(v);
    ASSERT_EQ(text.size(), (len + 2) / 3 * 4);
    auto back = base64_decode(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error();
    EXPECT_EQ(*back, Bytes(v.begin(), v.end()));
  }
  Bytes random(1000);
  ASSERT_TRUE(os_random(random).ok());
  EXPECT_EQ(*base64_decode(base64_encode(random)), random);
}

TEST(Base64, RejectsEveryNonCanonicalForm) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      // Characters outside the alphabet, white space and URL-safe symbols.
      {"QU!D", "Invalid symbol 33, offset 2."},
      {"QUJD QUJD", "Invalid symbol 32, offset 4."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QUJDR\n", "Invalid symbol 10, offset 5."},
      {" QUJD", "Invalid symbol 32, offset 0."},
      {"QUJDQUJ\n", "Invalid symbol 10, offset 7."},
      {"QU-_", "Invalid symbol 45, offset 2."},
      {"QU\xc3\xa9", "Invalid symbol 195, offset 2."},
      {std::string("QU\0D", 4), "Invalid symbol 0, offset 2."},
      // A stray last character is reported before anything earlier in the text.
      {"!AAA!", "Invalid symbol 33, offset 4."},
      {"!AAAA", "Invalid symbol 33, offset 0."},
      // A "=" anywhere but the end of the last group is a misplaced symbol.
      {"QQ==QUJD", "Invalid symbol 61, offset 2."},
      {"=QUJ", "Invalid symbol 61, offset 0."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"QU=D", "Invalid symbol 61, offset 2."},
      {"QUJD=", "Invalid symbol 61, offset 4."},
      {"QUI==", "Invalid symbol 61, offset 3."},
      {"QQ===", "Invalid symbol 61, offset 2."},
      {"QUI=QUI=", "Invalid symbol 61, offset 3."},
      // A length no Base64 text can have.
      {"Q", "Invalid input length: 1"},
      {"QUJDQ", "Invalid input length: 5"},
      {"QUJDQUJDQ", "Invalid input length: 9"},
      // Missing padding.
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUI", "Invalid padding"},
      {"QUJDQUI", "Invalid padding"},
      {"QUJDQUJDQQ", "Invalid padding"},
      // Offsets count from the start of the whole text, past the first groups too.
      {std::string(32, 'A') + "QU!DQUJD", "Invalid symbol 33, offset 34."},
      {std::string(40, 'A') + "QR==", "Invalid last symbol 82, offset 41."},
      // A bad symbol beats a length or padding fault; a length fault beats missing padding;
      // missing padding beats non-zero trailing bits.
      {"QU!DQ", "Invalid symbol 33, offset 2."},
      {"QUJDQ!", "Invalid symbol 33, offset 5."},
      {"QUJDQ=", "Invalid symbol 61, offset 5."},
      {"=", "Invalid symbol 61, offset 0."},
      {"QR", "Invalid padding"},
      {"QR=", "Invalid padding"},
      {"QUJ", "Invalid padding"},
      // Unused trailing bits not zero.
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"QUJDQf==", "Invalid last symbol 102, offset 5."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r.ok()) << '"' << c.text << '"';
    EXPECT_EQ(r.error(), c.error) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quvar
