#pragma once
// Golden files under cli/tests/golden/. QUVAR_UPDATE_GOLDEN=1 rewrites them instead of
// comparing (review the diff before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quvar::cli::testing {

inline void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(QUVAR_SOURCE_DIR) + "/tests/golden/" + name;
  const char* update = std::getenv("QUVAR_UPDATE_GOLDEN");
  if (update && *update) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path << " (run with QUVAR_UPDATE_GOLDEN=1)";
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), actual) << "golden file " << name << " differs";
}

}  // namespace quvar::cli::testing
