#pragma once
// Golden files under cli/tests/golden/. QUVAR_UPDATE_GOLDEN=1 rewrites them instead of
// comparing (review the diff before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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

// The help pages pinned by golden files: one command of each family and the command lists of
// keys and encrypt, each with the file that holds it.
struct HelpPage {
  std::vector<std::string> path;
  const char* golden;
};
inline const std::vector<HelpPage> kHelpPages = {
    {{"version"}, "help-version.txt"},
    {{"init"}, "help-init.txt"},
    {{"keys"}, "help-keys.txt"},
    {{"keys", "generate"}, "help-keys-generate.txt"},
    {{"keys", "public"}, "help-keys-public.txt"},
    {{"cert", "issue"}, "help-cert-issue.txt"},
    {{"encrypt"}, "help-encrypt.txt"},
    {{"encrypt", "text"}, "help-encrypt-text.txt"},
    {{"encrypt", "file"}, "help-encrypt-file.txt"},
    {{"decrypt", "text"}, "help-decrypt-text.txt"},
    {{"decrypt", "file"}, "help-decrypt-file.txt"},
    {{"decrypt", "stream"}, "help-decrypt-stream.txt"},
    {{"sign"}, "help-sign.txt"},
    {{"verify"}, "help-verify.txt"},
    {{"armor"}, "help-armor.txt"},
    {{"container", "inspect"}, "help-container-header.txt"},
    {{"config", "set"}, "help-config-set.txt"},
    {{"trust"}, "help-trust.txt"},
    {{"trust", "remove"}, "help-trust-remove.txt"},
    {{"doctor"}, "help-doctor.txt"},
    {{"self-test"}, "help-self-test.txt"},
    {{"bench"}, "help-bench.txt"},
    {{"completions"}, "help-completions.txt"},
    {{"man"}, "help-man.txt"},
    {{"playground"}, "help-playground.txt"},
    {{"tau", "generate"}, "help-tau-generate.txt"},
    {{"mte"}, "help-mte.txt"},
    {{"inspect"}, "help-any-file.txt"},
};

// The pinned help page of a command path in kHelpPages.
inline std::string pinned_help(const std::vector<std::string>& path) {
  for (const HelpPage& page : kHelpPages) {
    if (page.path != path) continue;
    std::ifstream in(std::string(QUVAR_SOURCE_DIR) + "/tests/golden/" + page.golden,
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  throw std::logic_error("no pinned help page for " + path.front());
}

}  // namespace quvar::cli::testing
