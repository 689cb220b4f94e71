#pragma once
// The TMPDIR a test program runs with: a fresh folder below the one it was given, whose name
// holds what shells split, quote and expand, so a path put into a shell line unquoted fails a
// test here instead of a user's command. Whatever the tests leave in it is named and fails the
// program; the folder goes in any case.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace quvar::testing {

// A blank, both quotes, and what starts an expansion, a pattern, a redirection, a list or
// (after a blank) a comment. No colon, which splits PATH-like lists, and no backslash, which
// CMake's install takes for a folder separator.
inline constexpr const char* kAwkwardFolderName =
    "quvar tests 'q' \"dq\" $x `c` *?[ab] !;&|<>(){} #~%-XXXXXX";

class OwnTmpdir {
 public:
  OwnTmpdir() : owner_(::getpid()) {
    const char* given = ::getenv("TMPDIR");
    dir_.emplace(given && *given ? given : "/tmp", kAwkwardFolderName);
    ::setenv("TMPDIR", dir_->path().c_str(), 1);
  }
  // Meant to be the first static of main: it goes after the statics made later, which may hold
  // folders in it, and only then looks for leftovers. A forked child leaves it alone.
  ~OwnTmpdir() {
    if (::getpid() != owner_) return;
    std::string left;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_->path(), ec))
      left += " '" + e.path().filename().string() + "'";
    if (left.empty()) return;
    std::fprintf(stderr, "error: left behind in TMPDIR (%s):%s\n", dir_->path().c_str(),
                 left.c_str());
    std::fflush(nullptr);
    dir_.reset();
    ::_exit(1);
  }
  OwnTmpdir(const OwnTmpdir&) = delete;
  OwnTmpdir& operator=(const OwnTmpdir&) = delete;

 private:
  std::optional<TempDir> dir_;
  pid_t owner_;
};

}  // namespace quvar::testing
