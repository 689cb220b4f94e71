/*
 * Tests the text-level path helpers: file name, extension and stem of the last component,
 * replacing an extension, and appending a plain suffix. Trailing separators are skipped, and a
 * trailing "." component is dropped. A last component of "..", ".", a bare root or an empty path
 * gives no file name, so all three queries return nothing. Names are handled as raw bytes with no
 * UTF-8 check.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quvar/format/paths.hpp"

namespace quvar::format {
namespace {

using Opt = std::optional<std::string>;

TEST(Paths, FileNameExtensionAndStem) {
  struct Case {
    const char* path;
    Opt name, ext, stem;
  };
  const Opt none;
  const Case cases[] = {
      {"alice.qkey", "alice.qkey", "qkey", "alice"},
      {"keys/alice.qkey", "alice.qkey", "qkey", "alice"},
      {"/abs/archive.tar.gz", "archive.tar.gz", "gz", "archive.tar"},
      {"notes", "notes", none, "notes"},
      {".profile", ".profile", none, ".profile"},
      {"foo.", "foo.", "", "foo"},
      {"..qpub", "..qpub", "qpub", "."},
      {"...", "...", "", ".."},
      {"a.b/c", "c", none, "c"},
      {"dir/", "dir", none, "dir"},
      {"dir.d//", "dir.d", "d", "dir"},
      {"dir/.", "dir", none, "dir"},
      {"..", none, none, none},
      {"a/..", none, none, none},
      {".", none, none, none},
      {"./", none, none, none},
      {"/", none, none, none},
      {"", none, none, none},
  };
  // The extension is the text after the last dot of the name unless that dot starts the name:
  // ".profile" has none, "foo." has an empty one, and "..qpub" gives "qpub" with stem ".".
  for (const Case& c : cases) {
    EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
    EXPECT_EQ(path_file_stem(c.path), c.stem) << c.path;
  }
}

TEST(Paths, ExtensionReplaced) {
  struct Case {
    const char* path;
    const char* ext;
    const char* result;
  };
  const Case cases[] = {
      {"keys/alice.qkey", "qkey.tmp", "keys/alice.qkey.tmp"},
      {"alice", "qkey.tmp", "alice.qkey.tmp"},
      {"alice.json", "qkey.tmp", "alice.qkey.tmp"},
      {"keys/bob.qpub", "qpub.tmp", "keys/bob.qpub.tmp"},
      {".profile", "qkey.tmp", ".profile.qkey.tmp"},
      {"foo.", "qkey.tmp", "foo.qkey.tmp"},
      {"a.b/c", "quvar", "a.b/c.quvar"},
      {"dir/", "qkey.tmp", "dir.qkey.tmp"},
      {"secret.pdf", "pdf.quvar", "secret.pdf.quvar"},
      {"secret.pdf.quvar", "", "secret.pdf"},
      {"blob", "dec", "blob.dec"},
      {"..", "qkey.tmp", ".."},
      {"/", "x", "/"},
  };
  // An empty extension removes the old one, a trailing dot is replaced like any extension, "dir/"
  // loses its separator first, and paths with no file name come back unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(path_with_extension(c.path, c.ext).native(), c.result) << c.path;
  }
}

TEST(Paths, SuffixAppendedToTheText) {
  // The suffix is added to the text as it is and never replaces an extension, so ".quvar" stays.
  EXPECT_EQ(path_with_suffix("out.quvar", ".tmp").native(), "out.quvar.tmp");
  EXPECT_EQ(path_with_suffix("d/plain", ".tmp").native(), "d/plain.tmp");
  EXPECT_EQ(path_with_suffix("report.pdf", ".qsig").native(), "report.pdf.qsig");
}

TEST(Paths, NonUtf8NamesAreKeptAsBytes) {
  // The bytes 0xff and 0xfe pass through both helpers unchanged.
  EXPECT_EQ(path_extension("f\xff.q\xfe"), std::string("q\xfe"));
  EXPECT_EQ(path_with_extension("f\xff.x", "qkey.tmp").native(), "f\xff.qkey.tmp");
}

}  // namespace
}  // namespace quvar::format
