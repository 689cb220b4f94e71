// File writers: exact permission bits whatever the umask, set before the first byte; atomic
// replacement through a temporary sibling that is never followed through a link.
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
#include "support/files.hpp"
#include "support/temp_dir.hpp"

// The writers' fchmod, fsync and rename calls come here: with the spy on, the bits a file had
// just before its mode was set, and the order of flushes and renames, are recorded. Every call
// is passed on unchanged.
namespace {
bool g_spy = false;
mode_t g_mode_before_fchmod = 0;
std::vector<std::string> g_events;

std::string fd_name(int fd) {
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0) return "?";
  std::string path(buf, static_cast<std::size_t>(n));
  return path.substr(path.rfind('/') + 1);
}
}  // namespace

extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (g_spy) {
    struct stat st;
    if (::fstat(fd, &st) == 0) g_mode_before_fchmod = st.st_mode & 07777;
  }
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

extern "C" int fsync(int fd) {
  if (g_spy) g_events.push_back("fsync " + fd_name(fd));
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int rename(const char* from, const char* to) noexcept {
  if (g_spy) {
    std::string f(from), t(to);
    g_events.push_back("rename " + f.substr(f.rfind('/') + 1) + " " + t.substr(t.rfind('/') + 1));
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

// The mode must be on the file before any byte is: with a file-size limit of zero the first
// write fails, and the file must already carry its final bits by then, both when it was there
// before with wider bits and when the umask narrowed the bits it was created with.
TEST(FileWriters, ModeIsSetBeforeTheFirstByte) {
  TempDir dir;
  for (const Writer& w : kWriters) {
    for (bool existing : {true, false}) {
      fs::path p = dir / "limited";
      fs::remove(p);
      if (existing) make_file(p, "", 0666);
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::umask(existing ? 0 : 0777);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = w.write(p, as_bytes("secret bytes"));
        bool as_expected = !r.ok() && r.error().kind() == CryptoError::Kind::Io &&
                           r.error().message() == "I/O error: File too large (os error 27)";
        ::_exit(as_expected ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << w.name << ": the write should fail with EFBIG";
      ASSERT_TRUE(fs::exists(p));
      EXPECT_EQ(fs::file_size(p), 0u);
      EXPECT_EQ(mode_of(p), w.mode) << w.name << (existing ? ", existing" : ", new");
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
      {"atomic tau file",
       [](const fs::path& p) { return write_tau_file(p, testing::tau_full()).ok(); }, 0600},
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
      {"tau", "t.qtau", "t.qtau.tmp",
       [](const fs::path& p) { return write_tau_file(p, testing::tau_full()); }, 0600,
       "failed to write temp tau file"},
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

TEST(AtomicWriters, PlantedLinkAtTheTemporaryNameIsReplacedNotFollowed) {
  for (const Atomic& a : atomic_writers()) {
    TempDir dir;
    make_file(dir / "victim", "precious", 0644);
    fs::create_symlink(dir / "victim", dir / a.temp);
    auto r = a.write(dir / a.target);
    ASSERT_TRUE(r.ok()) << a.name << ": " << r.error().message;
    EXPECT_EQ(read_file(dir / "victim"), "precious") << a.name;
    EXPECT_EQ(mode_of(dir / "victim"), 0644u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / a.target))) << a.name;
    EXPECT_EQ(mode_of(dir / a.target), a.mode);
    // A dangling link is no different.
    fs::create_symlink(dir / "nowhere", dir / a.temp);
    ASSERT_TRUE(a.write(dir / a.target).ok());
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
  }
}

TEST(AtomicWriters, StaleTemporaryFileIsReplaced) {
  for (const Atomic& a : atomic_writers()) {
    TempDir dir;
    make_file(dir / a.temp, std::string(10000, 'x'), 0666);
    ASSERT_TRUE(a.write(dir / a.target).ok()) << a.name;
    EXPECT_EQ(read_file(dir / a.target).find('x' + std::string(9, 'x')), std::string::npos);
    EXPECT_EQ(mode_of(dir / a.target), a.mode);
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
    // The written temporary file stays behind, with its bits, for the next write to replace.
    EXPECT_EQ(mode_of(dir / a.temp), a.mode) << a.name;

    // Paths in messages are shown with invalid UTF-8 replaced.
    auto lossy = a.write(dir / "gone\xff" / a.target);
    ASSERT_FALSE(lossy.ok());
    EXPECT_EQ(lossy.error().message,
              a.temp_message + " " + dir.path().string() + "/gone\xef\xbf\xbd/" + a.temp);
  }
}

TEST(AtomicWriters, UnwritableTemporaryNameSparesTheOldTarget) {
  TempDir dir;
  make_file(dir / "k.qkey", "old key", 0600);
  fs::create_directory(dir / "k.qkey.tmp");
  make_file(dir / "k.qkey.tmp" / "x", "", 0644);
  auto r = write_key_file(dir / "k.qkey", testing::key_full());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "failed to write temp key file " + (dir / "k.qkey.tmp").string());
  EXPECT_EQ(read_file(dir / "k.qkey"), "old key");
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
       {"fsync a.qkey.tmp", "rename a.qkey.tmp a.qkey"}},
      {"tau file in place", "t.qtau",
       [](const fs::path& p) { return save_tau_file(p, testing::tau_full()).ok(); },
       {"fsync t.qtau"}},
      {"tau file", "u.qtau",
       [](const fs::path& p) { return write_tau_file(p, testing::tau_full()).ok(); },
       {"fsync u.qtau.tmp", "rename u.qtau.tmp u.qtau"}},
  };
  for (const Case& c : cases) {
    g_events.clear();
    g_spy = true;
    bool ok = c.write(dir / c.target);
    g_spy = false;
    ASSERT_TRUE(ok) << c.name;
    // The directory may be flushed after the rename as well; what counts is the order above.
    std::vector<std::string> files;
    for (const std::string& e : g_events) {
      if (e != "fsync " + dir.path().filename().string()) files.push_back(e);
    }
    EXPECT_EQ(files, c.events) << c.name;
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
