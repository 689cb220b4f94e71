// File writers: exact permission bits whatever the umask, set before the first byte; every file
// replaced as a whole, never through a link, leaving nothing behind when it fails.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "record_fixtures.hpp"
#include "quvar/format/files.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/tau_file.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

// The writers' fchmod, fsync and rename calls come here: with the spy on, the bits a file had
// just before its mode was set, and the order of flushes (of a file or a directory) and
// renames (by target name; the temporary's name is the writer's own), are recorded. Every call
// is passed on unchanged.
namespace {
bool g_spy = false;
mode_t g_mode_before_fchmod = 0;
std::vector<std::string> g_events;

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (g_spy) {
    struct stat st;
    if (::fstat(fd, &st) == 0) g_mode_before_fchmod = st.st_mode & 07777;
  }
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

extern "C" int fsync(int fd) {
  if (g_spy) {
    struct stat st;
    bool dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    g_events.push_back(dir ? "fsync directory" : "fsync file");
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) noexcept {
  if (g_spy) {
    (void)from;
    std::string t(to);
    g_events.push_back("rename -> " + t.substr(t.rfind('/') + 1));
  }
  return static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

namespace quvar::format {
namespace {

namespace fs = std::filesystem;
using ::quvar::testing::read_file;
using ::quvar::testing::TempDir;

class Umask {
 public:
  explicit Umask(mode_t m) : old_(::umask(m)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void make_file(const fs::path& p, const std::string& text, mode_t mode) {
  ::quvar::testing::write_file(p, text);
  ::chmod(p.c_str(), mode);
}

struct Writer {
  const char* name;
  std::function<Result<void, CryptoError>(const fs::path&, ByteView)> write;
  mode_t mode;
};

const Writer kWriters[] = {
    {"world readable", [](const fs::path& p, ByteView b) { return write_world_readable_file(p, b); },
     0644},
    {"owner only", [](const fs::path& p, ByteView b) { return write_owner_only_file(p, b); },
     0600},
    {"owner only, synced",
     [](const fs::path& p, ByteView b) { return write_owner_only_file(p, b, true); }, 0600},
};

TEST(FileWriters, ExactModeWhateverTheUmaskAndEarlierMode) {
  TempDir dir;
  for (const Writer& w : kWriters) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
      Umask u(mask);
      fs::path fresh = dir / "fresh";
      fs::remove(fresh);
      ASSERT_TRUE(w.write(fresh, as_bytes("new")).ok()) << w.name;
      EXPECT_EQ(mode_of(fresh), w.mode) << w.name << " umask " << mask;
      EXPECT_EQ(read_file(fresh), "new");

      fs::path old = dir / "old";
      make_file(old, "a longer old content", 0666);
      ASSERT_TRUE(w.write(old, as_bytes("short")).ok());
      EXPECT_EQ(mode_of(old), w.mode) << w.name << " umask " << mask;
      EXPECT_EQ(read_file(old), "short");  // truncated, not overwritten in part
    }
  }
}

// A write that fails (here: a file-size limit of zero, as a full disk would) leaves the old
// file exactly as it was, bits included, and no new file where there was none.
TEST(FileWriters, FailedWriteLeavesTheOldFileAsItWas) {
  TempDir dir;
  for (const Writer& w : kWriters) {
    for (bool existing : {true, false}) {
      fs::path p = dir / "limited";
      fs::remove(p);
      if (existing) make_file(p, "old", 0666);
      const ::quvar::testing::ChildRun child = ::quvar::testing::run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = w.write(p, as_bytes("secret bytes"));
        bool as_expected = !r.ok() && r.error().kind() == CryptoError::Kind::Io &&
                           r.error().message() == "I/O error: File too large (os error 27)";
        return as_expected ? 0 : 1;
      });
      ASSERT_LT(child.result.status, 128) << w.name << ": the child was killed";
      EXPECT_EQ(child.result.status, 0) << w.name << ": the write should fail with EFBIG";
      EXPECT_EQ(fs::exists(p), existing) << w.name;
      if (existing) {
        EXPECT_EQ(read_file(p), "old") << w.name;
        EXPECT_EQ(mode_of(p), 0666u) << w.name;
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()),
                existing ? 1 : 0)
          << w.name << ": a temporary file was left behind";
    }
  }
}

// A file made for its owner only is never, not even for an instant, open to others: another
// user who opened it then would keep reading through that descriptor.
TEST(FileWriters, NewFilesAreCreatedNoWiderThanTheirFinalMode) {
  TempDir dir;
  Umask u(0);
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> write;
    mode_t mode;
  };
  const Case cases[] = {
      {"owner only", [](const fs::path& p) { return write_owner_only_file(p, as_bytes("k")).ok(); },
       0600},
      {"world readable",
       [](const fs::path& p) { return write_world_readable_file(p, as_bytes("k")).ok(); }, 0644},
      {"key file", [](const fs::path& p) { return write_key_file(p, testing::key_full()).ok(); },
       0600},
      {"tau file", [](const fs::path& p) { return save_tau_file(p, testing::tau_full()).ok(); },
       0600},
  };
  for (const Case& c : cases) {
    fs::path p = dir / (std::string(c.name) + ".out");
    g_mode_before_fchmod = 07777;
    g_spy = true;
    bool ok = c.write(p);
    g_spy = false;
    ASSERT_TRUE(ok) << c.name;
    EXPECT_EQ(g_mode_before_fchmod, c.mode) << c.name;
    EXPECT_EQ(mode_of(p), c.mode) << c.name;
  }
}

TEST(FileWriters, OpenFailureIsAnIoError) {
  TempDir dir;
  auto r = write_owner_only_file(dir / "missing" / "f", as_bytes("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "I/O error: No such file or directory (os error 2)");
  auto d = write_world_readable_file(dir.path(), as_bytes("x"));
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), "I/O error: Is a directory (os error 21)");
}

// ------------------------------------------------------------------ atomic writers

struct Atomic {
  const char* name;
  std::string target;
  std::string temp;
  std::function<Result<void, FileWriteError>(const fs::path&)> write;
  mode_t mode;
  std::string temp_message;
};

std::vector<Atomic> atomic_writers() {
  return {
      {"key", "alice", "alice.qkey.tmp",
       [](const fs::path& p) { return write_key_file(p, testing::key_full()); }, 0600,
       "failed to write temp key file"},
      {"key with extension", "alice.json", "alice.qkey.tmp",
       [](const fs::path& p) { return write_key_file(p, testing::key_minimal()); }, 0600,
       "failed to write temp key file"},
      {"public key", "bob.qpub", "bob.qpub.tmp",
       [](const fs::path& p) { return write_public_key_file(p, testing::pub_full()); }, 0644,
       "failed to write temp pub file"},
  };
}

TEST(AtomicWriters, ReplaceTheTargetAndLeaveOnlyIt) {
  for (const Atomic& a : atomic_writers()) {
    TempDir dir;
    Umask u(0);
    make_file(dir / a.target, "old", 0666);
    auto r = a.write(dir / a.target);
    ASSERT_TRUE(r.ok()) << a.name << ": " << r.error().message;
    EXPECT_EQ(mode_of(dir / a.target), a.mode) << a.name;
    EXPECT_NE(read_file(dir / a.target), "old");
    EXPECT_FALSE(fs::exists(dir / a.temp)) << a.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// What sits at the conventional temporary name belongs to someone else: a file, a directory,
// a link (dangling or not) stays exactly as it was, and what a link points to is not touched.
TEST(AtomicWriters, WhatIsAtTheTemporaryNameIsLeftAlone) {
  struct Planted {
    const char* name;
    std::function<void(const fs::path& temp, const fs::path& dir)> plant;
    std::function<bool(const fs::path& temp, const fs::path& dir)> intact;
  };
  const Planted planted[] = {
      {"user file", [](const fs::path& t, const fs::path&) { make_file(t, "mine", 0640); },
       [](const fs::path& t, const fs::path&) {
         return read_file(t) == "mine" && mode_of(t) == 0640;
       }},
      {"directory",
       [](const fs::path& t, const fs::path&) {
         fs::create_directory(t);
         make_file(t / "x", "in it", 0644);
       },
       [](const fs::path& t, const fs::path&) { return read_file(t / "x") == "in it"; }},
      {"link",
       [](const fs::path& t, const fs::path& d) {
         make_file(d / "victim", "precious", 0644);
         fs::create_symlink(d / "victim", t);
       },
       [](const fs::path& t, const fs::path& d) {
         return fs::is_symlink(t) && read_file(d / "victim") == "precious" &&
                mode_of(d / "victim") == 0644;
       }},
      {"dangling link",
       [](const fs::path& t, const fs::path& d) { fs::create_symlink(d / "nowhere", t); },
       [](const fs::path& t, const fs::path& d) {
         return fs::is_symlink(t) && !fs::exists(d / "nowhere");
       }},
  };
  for (const Atomic& a : atomic_writers()) {
    for (const Planted& p : planted) {
      TempDir dir;
      p.plant(dir / a.temp, dir.path());
      auto r = a.write(dir / a.target);
      ASSERT_TRUE(r.ok()) << a.name << ", " << p.name << ": " << r.error().message;
      EXPECT_TRUE(p.intact(dir / a.temp, dir.path())) << a.name << ", " << p.name;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / a.target))) << a.name;
      EXPECT_EQ(mode_of(dir / a.target), a.mode) << a.name;
    }
  }
}

TEST(AtomicWriters, FailuresNameTheStepAndSpareTheTarget) {
  for (const Atomic& a : atomic_writers()) {
    TempDir dir;
    // No such directory: nothing is created.
    fs::path target = dir / "missing" / a.target;
    auto r = a.write(target);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, a.temp_message + " " + (dir / "missing" / a.temp).string());
    EXPECT_EQ(r.error().cause_message(), "I/O error: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // The target is a directory with something in it: the rename fails, the target stays.
    fs::create_directory(dir / a.target);
    make_file(dir / a.target / "inside", "keep", 0644);
    auto rename = a.write(dir / a.target);
    ASSERT_FALSE(rename.ok());
    EXPECT_EQ(rename.error().message, "failed to rename " + (dir / a.temp).string() + " -> " +
                                          (dir / a.target).string());
    EXPECT_EQ(rename.error().cause_message(), "Is a directory (os error 21)");  // the OS error
    EXPECT_EQ(read_file(dir / a.target / "inside"), "keep");
    // Nothing of the failed write is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << a.name;

    // Paths in messages are shown with invalid UTF-8 replaced.
    auto lossy = a.write(dir / "gone\xff" / a.target);
    ASSERT_FALSE(lossy.ok());
    EXPECT_EQ(lossy.error().message,
              a.temp_message + " " + dir.path().string() + "/gone\xef\xbf\xbd/" + a.temp);
  }
}

// Key and tau files are on disk before they replace the target; a crash right after the rename
// must not leave an empty file under the target's name.
TEST(AtomicWriters, SecretsAreFlushedBeforeTheRename) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* target;
    std::function<bool(const fs::path&)> write;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"key file", "a.qkey",
       [](const fs::path& p) { return write_key_file(p, testing::key_full()).ok(); },
       {"fsync file", "rename -> a.qkey", "fsync directory"}},
      {"tau file in place", "t.qtau",
       [](const fs::path& p) { return save_tau_file(p, testing::tau_full()).ok(); },
       {"fsync file", "rename -> t.qtau", "fsync directory"}},
      {"public key", "b.qpub",
       [](const fs::path& p) { return write_public_key_file(p, testing::pub_full()).ok(); },
       {"rename -> b.qpub"}},
  };
  for (const Case& c : cases) {
    g_events.clear();
    g_spy = true;
    bool ok = c.write(dir / c.target);
    g_spy = false;
    ASSERT_TRUE(ok) << c.name;
    EXPECT_EQ(g_events, c.events) << c.name;
  }
}

TEST(AtomicWriters, WithoutAModeTheUmaskDecides) {
  TempDir dir;
  Umask u(027);
  auto r = write_file_atomically(dir / "out.quvar", dir / "out.quvar.tmp", as_bytes("data"),
                                 std::nullopt, false, "failed to write temp file");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(mode_of(dir / "out.quvar"), 0640u);
  EXPECT_EQ(read_file(dir / "out.quvar"), "data");
}

}  // namespace
}  // namespace quvar::format
