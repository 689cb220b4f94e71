// A new user's first hour: the README's walk-through, pasted into bash, must run from start to
// end with the built program as `quvar`, make its own inputs and leave the user's home alone;
// make demo's script must tell its whole story.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "<!-- walk-through: the test suite runs the block below";

// The first fenced block after the marker line; empty when there is none.
std::string walk_through(const std::string& readme) {
  const std::size_t marker = readme.find(kMarker);
  if (marker == std::string::npos) return "";
  const std::size_t fence = readme.find("\n```sh\n", marker);
  if (fence == std::string::npos) return "";
  const std::size_t start = fence + 7;
  const std::size_t end = readme.find("\n```\n", start);
  if (end == std::string::npos) return "";
  return readme.substr(start, end - start + 1);
}

TEST(Readme, TheWalkThroughRunsInBashWithTheBuiltProgram) {
  const std::string block = walk_through(read_file(fs::path(QUVAR_PROJECT_DIR) / "README.md"));
  ASSERT_NE(block, "") << "README.md lost its marked walk-through";

  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "user-home");
  fs::create_symlink(fs::absolute(QUVAR_BIN), dir / "bin" / "quvar");
  write_file(dir / "walk-through.sh", block);

  // A clean environment: quvar found on PATH, mktemp's folders below tmp/, and a home
  // directory of the user's own that the walk-through must not touch. -e: every step counts.
  const ShellResult r =
      run_shell("cd " + shell_quote(dir.path()) +
                " && env -i PATH=" + shell_quote((dir / "bin").string() + ":/usr/bin:/bin") +
                " HOME=" + shell_quote(dir / "user-home") + " TMPDIR=" + shell_quote(dir / "tmp") +
                " LANG=C.UTF-8 bash -e -o pipefail walk-through.sh");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* expected :
       {"Key bundle generated successfully.", "Added public key for 'bob@example.org'",
        "Encrypted to report.txt.quvar", "Signature valid — from 'alice@example.org'",
        "Bob has the same bytes", "Signature is VALID."})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;

  // Its one scratch folder holds what the text says it makes.
  std::vector<fs::path> scratch;
  for (const auto& e : fs::directory_iterator(dir / "tmp")) scratch.push_back(e.path());
  ASSERT_EQ(scratch.size(), 1u);
  for (const char* made :
       {"alice_example_org.qkey", "alice_example_org.qpub", "bob_example_org.qkey",
        "bob_example_org.qpub", "report.txt.quvar", "report.bob.txt", "report.txt.qsig",
        "home/config.toml", "home/keys", "home/trust/bob_example_org.qpub"})
    EXPECT_TRUE(fs::exists(scratch[0] / made)) << made;
  EXPECT_TRUE(fs::is_empty(dir / "user-home"));
}

TEST(Demo, TellsTheWholeStoryAndRefusesTheTamperedCopy) {
  TempDir dir;
  fs::create_directories(dir / "user-home");
  const ShellResult r =
      run_shell("cd " + shell_quote(QUVAR_PROJECT_DIR) + " && env -i PATH=/usr/bin:/bin HOME=" +
                shell_quote(dir / "user-home") + " TMPDIR=" + shell_quote(dir.path()) +
                " QUVAR_BIN=" + shell_quote(fs::absolute(QUVAR_BIN)) + " bash scripts/demo.sh");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* expected :
       {"Both see the same fingerprint", "Encrypted to report.txt.quvar",
        "Signature valid — from 'alice@example.org'", "Bob's copy is byte for byte",
        "Signature is VALID.", "error: decryption failed: authentication failed",
        "Refused, as it should be (exit status 1)", "quvar playground"})
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  // Its temporary folder is gone, and the user's home untouched.
  EXPECT_TRUE(fs::is_empty(dir / "user-home"));
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename() != "user-home") left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{});
}

}  // namespace
}  // namespace quvar::testing
