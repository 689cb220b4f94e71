#pragma once
// A GoogleTest fixture for end-to-end tests of the quvar program: a fresh temporary
// directory used as HOME (so the home directory is <tmp>/home/.quvar) and as the working
// directory, and a run() that passes that environment along.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/run_quvar.hpp"
#include "support/temp_dir.hpp"

namespace quvar::testing {

class QuvarTest : public ::testing::Test {
 protected:
  QuvarTest() { std::filesystem::create_directory(tmp_ / "home"); }

  std::filesystem::path tmp() const { return tmp_.path(); }
  std::filesystem::path user_home() const { return tmp_ / "home"; }
  std::filesystem::path quvar_home() const { return user_home() / ".quvar"; }

  // Runs quvar with HOME set to user_home() and the working directory at tmp(); env entries
  // given here come after HOME and may override it (nullopt unsets).
  RunResult run(const std::vector<std::string>& args, RunOptions opts = {}) const {
    opts.env.insert(opts.env.begin(), {"HOME", user_home().string()});
    // A later entry wins: drop earlier duplicates.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    for (auto it = opts.env.rbegin(); it != opts.env.rend(); ++it) {
      bool seen = false;
      for (const auto& e : env) seen = seen || e.first == it->first;
      if (!seen) env.insert(env.begin(), *it);
    }
    opts.env = std::move(env);
    if (!opts.cwd) opts.cwd = tmp();
    return run_quvar(args, opts);
  }

  static std::string read_file(const std::filesystem::path& p) {
    return ::quvar::testing::read_file(p);
  }
  // Makes the missing directories first.
  static void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    ::quvar::testing::write_file(p, text);
  }
  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

 private:
  TempDir tmp_;
};

}  // namespace quvar::testing
