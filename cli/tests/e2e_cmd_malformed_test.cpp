// The committed corpus of malformed files through the built program: each case (one fault in
// one file, see tests/data/malformed/MANIFEST) must end with status 1, print nothing on
// standard output and exactly one "error:" line on standard error, and leave no file behind
// (no output, no temporary).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(QUVAR_SOURCE_DIR) / "tests/data/malformed";

struct Case {
  int line = 0;
  std::string file;
  std::vector<std::string> args;
  std::string fragment;
};

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::vector<Case> manifest() {
  std::ifstream in(kCorpus / "MANIFEST");
  std::vector<Case> cases;
  std::string text;
  for (int n = 1; std::getline(in, text); ++n) {
    if (text.empty() || text[0] == '#') continue;
    const std::size_t a = text.find(" | "), b = text.rfind(" | ");
    if (a == std::string::npos || a == b) throw std::runtime_error("bad MANIFEST line " + text);
    Case c;
    c.line = n;
    c.file = trim(text.substr(0, a));
    c.fragment = trim(text.substr(b + 3));
    std::istringstream words(text.substr(a + 3, b - a - 3));
    for (std::string w; words >> w;) c.args.push_back(w);
    cases.push_back(std::move(c));
  }
  return cases;
}

class MalformedFiles : public QuvarTest {};

TEST_F(MalformedFiles, EachEndsWithOneErrorLineAndLeavesNothingBehind) {
  const std::vector<Case> cases = manifest();
  ASSERT_GE(cases.size(), 40u);
  for (const Case& c : cases) {
    SCOPED_TRACE("MANIFEST line " + std::to_string(c.line) + ": " + c.file);
    // A fresh copy for every case, so no case sees another's leftovers.
    const fs::path dir = tmp() / ("case" + std::to_string(c.line));
    // trust add makes the (empty) store before it reads its input; the store is no output.
    fs::create_directories(dir / "home" / "trust");
    for (const char* part : {"good", "bad"}) {
      fs::copy(kCorpus / part, dir, fs::copy_options::recursive);
    }
    ASSERT_TRUE(fs::exists(dir / c.file)) << "the case's file is missing from the corpus";
    const std::vector<std::string> before = listing(dir);

    RunOptions opts;
    opts.cwd = dir;
    opts.env = {{"HOME", (dir / "home").string()}};
    const RunResult r = run(c.args, opts);

    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir), before);
  }
}

}  // namespace
}  // namespace quvar::testing
