// Listing the public keys kept in the trust store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "record_fixtures.hpp"
#include "quvar/format/trust.hpp"

namespace quvar::format {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class Home {
 public:
  Home() {
    char tmpl[] = "/tmp/quvar-home-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~Home() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path trust() const { return path_ / "trust"; }
  void put(const std::string& name, const std::string& text) const {
    fs::create_directories(trust());
    std::ofstream(trust() / name, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

QPubFile pub_named(const std::string& subject) {
  QPubFile p = pub_minimal();
  p.subject = subject;
  return p;
}

std::vector<std::string> subjects(const std::vector<QPubFile>& keys) {
  std::vector<std::string> s;
  for (const auto& k : keys) s.push_back(k.subject);
  std::sort(s.begin(), s.end());
  return s;
}

TEST(TrustStore, MissingStoreIsEmpty) {
  Home home;
  auto keys = list_trusted_keys(home.path());
  ASSERT_TRUE(keys.ok());
  EXPECT_TRUE(keys->empty());
  auto nowhere = list_trusted_keys(home.path() / "no" / "such" / "home");
  ASSERT_TRUE(nowhere.ok());
  EXPECT_TRUE(nowhere->empty());
}

TEST(TrustStore, AFileNamedTrustIsAnIoError) {
  Home home;
  std::ofstream(home.trust()) << "not a directory";
  auto keys = list_trusted_keys(home.path());
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().message(), "I/O error: Not a directory (os error 20)");
}

TEST(TrustStore, OnlyLoadablePublicKeyFilesAreListed) {
  Home home;
  home.put("alice.qpub", pub_file_to_json(pub_named("alice")));
  home.put("alice-again.qpub", pub_file_to_json(pub_named("alice")));
  home.put("..qpub", pub_file_to_json(pub_named("dotdot")));
  home.put("bob.qcert", cert_file_to_json(cert()));
  home.put("notes.txt", "hello");
  home.put("upper.QPUB", pub_file_to_json(pub_named("upper")));
  home.put("more.qpub.bak", pub_file_to_json(pub_named("more")));
  home.put(".qpub", pub_file_to_json(pub_named("hidden")));
  home.put("qpub", pub_file_to_json(pub_named("bare")));
  home.put("broken.qpub", "{ not json");
  home.put("cert.qpub", cert_file_to_json(cert()));
  home.put("key.qpub", key_file_to_json(key_full()));
  fs::create_directory(home.trust() / "dir.qpub");
  std::ofstream(home.trust() / "dir.qpub" / "inner.qpub") << pub_file_to_json(pub_named("inner"));

  auto keys = list_trusted_keys(home.path());
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(subjects(*keys), (std::vector<std::string>{"alice", "alice", "dotdot"}));
  EXPECT_EQ(keys->front(), pub_named(keys->front().subject));
}

TEST(TrustStore, UnlistableStoreIsAnIoError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists any directory";
  Home home;
  home.put("a.qpub", pub_file_to_json(pub_minimal()));
  ::chmod(home.trust().c_str(), 0);
  auto keys = list_trusted_keys(home.path());
  ::chmod(home.trust().c_str(), 0755);
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().message(), "I/O error: Permission denied (os error 13)");
}

}  // namespace
}  // namespace quvar::format
