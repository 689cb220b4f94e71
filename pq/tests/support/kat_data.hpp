#pragma once
// The published known-answer data under the tests' data folder: record files and lists of
// "name digest" lines.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace quvar::pq::kat {

// A file of the data folder; one that cannot be opened fails the test and reads as empty.
inline std::string read_data(const std::string& name) {
  const std::string path = std::string(QUVAR_SOURCE_DIR) + "/tests/data/" + name;
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f) << path;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The "name digest" lines of a file of the data folder.
inline std::map<std::string, std::string> read_digests(const std::string& name) {
  std::map<std::string, std::string> m;
  std::istringstream in(read_data(name));
  for (std::string key, digest; in >> key >> digest;) m[key] = digest;
  return m;
}

}  // namespace quvar::pq::kat
