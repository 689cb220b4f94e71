// Listing the public keys kept in the trust store.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "record_fixtures.hpp"
#include "quvar/format/trust.hpp"
#include "support/child_process.hpp"

namespace quvar::format {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Gives each test its own fresh directory to act as a home, with the store at home/trust. The
// destructor removes the whole tree, so a test that changes modes must restore them before it
// ends.
class Home {
 public:
  Home() {
    char tmpl[] = "/tmp/quvar-home-XXXXXX";
    // mkdtemp replaces the X's inside tmpl itself, which is why the template is a writable array
    // rather than a literal.
    path_ = ::mkdtemp(tmpl);
  }
  ~Home() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path trust() const { return path_ / "trust"; }
  void put(const std::string& name, const std::string& text) const {
    fs::create_directories(trust());
    // Binary mode writes the text byte for byte.
    std::ofstream(trust() / name, std::ios::binary) << text;
  }

 private:
  fs::path path_;
};

// Copies of the minimal fixture that differ only in subject, so that a listing can be checked by
// its subjects.
QPubFile pub_named(const std::string& subject) {
  QPubFile p = pub_minimal();
  p.subject = subject;
  return p;
}

// Sorting makes the comparison independent of the order in which the directory is read.
std::vector<std::string> subjects(const std::vector<QPubFile>& keys) {
  std::vector<std::string> s;
  for (const auto& k : keys) s.push_back(k.subject);
  std::sort(s.begin(), s.end());
  return s;
}

// Neither a home without a trust directory nor a home that does not exist is an error; both list
// as empty.
TEST(TrustStore, MissingStoreIsEmpty) {
  Home home;
  auto keys = list_trusted_keys(home.path());
  ASSERT_TRUE(keys.ok());
  EXPECT_TRUE(keys->empty());
  auto nowhere = list_trusted_keys(home.path() / "no" / "such" / "home");
  ASSERT_TRUE(nowhere.ok());
  EXPECT_TRUE(nowhere->empty());
}

// A regular file where the store should be makes the listing fail with the OS error ENOTDIR.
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
  // Only files ending in lowercase ".qpub" with text before the suffix, holding a valid public
  // key, are listed. Duplicate subjects are both kept. A directory named like a key and anything
  // inside it are skipped.
  EXPECT_EQ(subjects(*keys), (std::vector<std::string>{"alice", "alice", "dotdot"}));
  // The loaded key must equal the whole fixture, not only its subject.
  EXPECT_EQ(keys->front(), pub_named(keys->front().subject));
}

// The listing's outcome, as the error message or the sorted subjects. Root may list and search
// any directory, so as root it runs in a child that has dropped to the unprivileged "nobody".
std::string listing_as_user(const fs::path& home) {
  auto describe = [&] {
    auto keys = list_trusted_keys(home);
    if (!keys.ok()) return keys.error().message();
    std::string out = "listed:";
    for (const std::string& s : subjects(*keys)) out += " " + s;
    return out;
  };
  // A non-root user already meets the permission checks, so the listing runs in place.
  if (::geteuid() != 0) return describe();
  return ::quvar::testing::run_in_child([&] {
           const gid_t nobody_group = 65534;
           const uid_t nobody = 65534;
           // Supplementary groups and the gid are dropped before the uid, because once the uid is
           // no longer root the process can no longer change its groups. The geteuid check
           // confirms that the drop took effect.
           std::string result = (::setgroups(0, nullptr) == 0 && ::setgid(nobody_group) == 0 &&
                                 ::setuid(nobody) == 0 && ::geteuid() == nobody)
                                    ? describe()
                                    : "could not drop privileges";
           (void)!::write(STDOUT_FILENO, result.data(), result.size());
           // The outcome goes back through the child's standard output, which the caller reads as
           // result.out.
           return 0;
         })
      .result.out;
}

TEST(TrustStore, UnlistableStoreIsAnIoError) {
  Home home;
  home.put("a.qpub", pub_file_to_json(pub_named("a")));
  // Reachable for the unprivileged user, whatever the umask made of them.
  ::chmod(home.path().c_str(), 0755);
  ::chmod(home.trust().c_str(), 0755);
  ::chmod((home.trust() / "a.qpub").c_str(), 0644);
  // First prove that the unprivileged user can list the store, so the later failure can only come
  // from the mode change.
  ASSERT_EQ(listing_as_user(home.path()), "listed: a");
  ::chmod(home.trust().c_str(), 0);
  // With mode 0 the directory cannot be read by its non-root user, so the listing fails with
  // EACCES.
  std::string unlistable = listing_as_user(home.path());
  ::chmod(home.trust().c_str(), 0755);
  EXPECT_EQ(unlistable, "I/O error: Permission denied (os error 13)");
}

// When the store's own metadata cannot be had, the store counts as missing.
TEST(TrustStore, UnsearchableHomeIsAnEmptyStore) {
  Home home;
  home.put("a.qpub", pub_file_to_json(pub_named("a")));
  ::chmod(home.path().c_str(), 0);
  // With the home at mode 0, the trust directory cannot even be examined; unlike the unreadable
  // store above, this gives an empty listing rather than an error.
  std::string result = listing_as_user(home.path());
  ::chmod(home.path().c_str(), 0700);
  EXPECT_EQ(result, "listed:");
}

}  // namespace
}  // namespace quvar::format
