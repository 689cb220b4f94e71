// The atomic writer under the failures a user meets: a full disk at any step, a kill between
// two writes or two renames, links and foreign files at the output's and the temporary's
// names. Every case runs with an unnamed temporary (O_TMPFILE) and with the named fallback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quvar/format/atomic_file.hpp"
#include "quvar/format/file_ops.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace quvar::format {
namespace {

namespace fs = std::filesystem;
using ::quvar::testing::read_file;
using ::quvar::testing::TempDir;

// lstat, so a symlink reports its own bits and not its target's; only the permission, setuid,
// setgid and sticky bits are kept.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// chmod after writing sets the exact mode given, which the umask would otherwise trim at creation.
void make_file(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  ::quvar::testing::write_file(p, text);
  ::chmod(p.c_str(), mode);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The names in `dir` that are neither expected nor ours to leave.
std::set<std::string> strays(const fs::path& dir, const std::set<std::string>& expected) {
  std::set<std::string> extra;
  for (const std::string& n : names_in(dir))
    if (!expected.count(n)) extra.insert(n);
  return extra;
}

// Lets test strings be passed where the writer takes a ByteView.
ByteView bytes_of(const std::string& s) { return as_bytes(s); }

// Which kind of temporary the writer gets.
struct Kind {
  const char* name;
  // false forces the named fallback through kind_ops.
  bool unnamed;
  bool link_refused;  // the unnamed file cannot be linked and is copied to a name instead
};
// Every test loops over all three, so each expectation must hold whether the temporary is unnamed,
// named, or unnamed but copied.
const Kind kKinds[] = {
    {"unnamed", true, false}, {"named", false, false}, {"unnamed, copied", true, true}};

// Forces the named fallback, as on a file system without O_TMPFILE, or the copy, as where
// linking an unnamed file is refused.
FileOps kind_ops(const Kind& k) {
  // Starts from a default FileOps and replaces at most two hooks; the named kind changes only
  // open_unnamed.
  FileOps ops;
  if (!k.unnamed) {
    ops.open_unnamed = [](const char*, int, mode_t) {
      // EOPNOTSUPP is what open gives for O_TMPFILE on a file system without it, which must send
      // the writer to its named fallback.
      errno = EOPNOTSUPP;
      return -1;
    };
  }
  if (k.link_refused) {
    ops.link_unnamed = [](int, const char*) {
      // A failing link hook is what must route the writer into copying the unnamed file's bytes to
      // a name.
      errno = ENOENT;
      return -1;
    };
  }
  return ops;
}

// Runs `body` in a child process and returns how it ended: the exit code, or 128 + signal.
int in_child(const std::function<void()>& body) {
  // Running in a child keeps a SIGKILL or _exit from ending the test process itself.
  return ::quvar::testing::run_in_child([&] {
           body();
           return 0;
         })
      .result.status;
}

// ---------------------------------------------------------------- success

TEST(AtomicFile, StreamedChunksReplaceWhateverIsAtTheTarget) {
  // Each setup puts something at the target and says what must be left beside it afterwards.
  struct Before {
    const char* name;
    std::function<void(const fs::path& target, const fs::path& dir)> make;
    std::function<void(const fs::path& dir)> check;  // what must survive beside the target
  };
  const Before befores[] = {
      {"nothing", [](const fs::path&, const fs::path&) {}, [](const fs::path&) {}},
      {"a longer file",
       [](const fs::path& t, const fs::path&) { make_file(t, std::string(5000, 'o'), 0666); },
       [](const fs::path&) {}},
      {"a link to another file",
       [](const fs::path& t, const fs::path& d) {
         make_file(d / "elsewhere", "untouched", 0600);
         fs::create_symlink("elsewhere", t);
       },
       [](const fs::path& d) {
         EXPECT_EQ(read_file(d / "elsewhere"), "untouched");
         EXPECT_EQ(mode_of(d / "elsewhere"), 0600u);
       }},
      {"a dangling link",
       [](const fs::path& t, const fs::path& d) { fs::create_symlink(d / "nowhere", t); },
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "nowhere")); }},
  };
  // Empty chunks check that zero-length writes succeed and add nothing; whole totals 1048576 + 1 +
  // 2 + 70000 = 1118579 bytes.
  const std::vector<std::string> chunks = {"", "a", std::string(1 << 20, 'b'), "", "cd",
                                           std::string(70000, 'e')};
  std::string whole;
  for (const auto& c : chunks) whole += c;

  for (const Kind& k : kKinds) {
    for (const Before& b : befores) {
      TempDir dir;
      const fs::path target = dir / "out.bin";
      b.make(target, dir.path());
      const std::set<std::string> before = names_in(dir.path());
      ScopedFileOps ops(kind_ops(k));

      // 0640 is narrower than the 0666 of the longer old file, so the old file's bits must not
      // carry over.
      auto f = AtomicFile::create(target, {.mode = 0640});
      ASSERT_TRUE(f.ok()) << f.error().message;
      for (const auto& c : chunks) ASSERT_TRUE(f->write(bytes_of(c)).ok());
      EXPECT_EQ(f->bytes_written(), whole.size());
      ASSERT_TRUE(f->commit().ok()) << k.name << ", " << b.name;

      // symlink_status looks at the name itself, so this proves a link at the target was replaced
      // by a file rather than followed.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << k.name << ", " << b.name;
      EXPECT_EQ(read_file(target), whole);
      EXPECT_EQ(mode_of(target), 0640u);
      b.check(dir.path());
      // Inserting out.bin changes nothing except in the nothing case; any further name would be a
      // leftover temporary.
      std::set<std::string> expected = before;
      expected.insert("out.bin");
      EXPECT_EQ(names_in(dir.path()), expected) << k.name << ", " << b.name;
    }
  }
}

// The final bits are on the file before any byte is written, whatever the umask; without a
// mode the umask decides, as for any new file.
TEST(AtomicFile, ModeIsSetBeforeTheFirstByte) {
  struct Case {
    std::optional<mode_t> mode;
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {0600, 0, 0600}, {0644, 077, 0644}, {std::nullopt, 022, 0644}, {std::nullopt, 027, 0640}};
  for (const Kind& k : kKinds) {
    for (const Case& c : cases) {
      TempDir dir;
      // umask is process-wide, so it is set per case and restored right after the write, before
      // any ASSERT can return early with it changed.
      const mode_t old_umask = ::umask(c.umask);
      std::optional<mode_t> at_first_write;
      FileOps ops = kind_ops(k);
      // Records the mode at the first write call only, proving the bits are final before any
      // secret byte reaches the file.
      ops.write = [&](int fd, const void* data, size_t size) {
        struct stat st {};
        if (!at_first_write && ::fstat(fd, &st) == 0) at_first_write = st.st_mode & 07777;
        return ::write(fd, data, size);
      };
      ScopedFileOps scoped(std::move(ops));
      auto r = write_atomically(dir / "f", bytes_of("secret"), {.mode = c.mode});
      ::umask(old_umask);
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(at_first_write, c.expected) << k.name << " umask " << c.umask;
      EXPECT_EQ(mode_of(dir / "f"), c.expected) << k.name;
    }
  }
}

// ---------------------------------------------------------------- failures

// A user's file at the conventional temporary name is there in every case below and must
// survive them all.
TEST(AtomicFile, FailureAtAnyStepLeavesTheOldTargetAndNoTemporary) {
  struct Case {
    const char* name;
    bool sync;
    std::function<void(FileOps&)> fail;
    std::string message;  // with {dir} for the directory
    std::string cause;
  };
  const Case cases[] = {
      {"disk full at the first write", false,
       [](FileOps& o) {
         o.write = [](int, const void*, size_t) -> ssize_t {
           errno = ENOSPC;
           return -1;
         };
       },
       "failed to write temp file {dir}/out.txt.tmp",
       "I/O error: No space left on device (os error 28)"},
      {"disk full after 100 KiB", false,
       [](FileOps& o) {
         // Shared, so copies of the hook keep one running count of bytes written.
         auto done = std::make_shared<size_t>(0);
         o.write = [done](int fd, const void* data, size_t size) -> ssize_t {
           if (*done >= 100 * 1024) {
             errno = ENOSPC;
             return -1;
           }
           // The first call is cut to 102400 bytes of the 300 KiB buffer, a short write; the
           // writer must call again, and that call fails.
           size = std::min<size_t>(size, 100 * 1024 - *done);  // a short write first
           const ssize_t n = ::write(fd, data, size);
           if (n > 0) *done += static_cast<size_t>(n);
           return n;
         };
       },
       "failed to write temp file {dir}/out.txt.tmp",
       "I/O error: No space left on device (os error 28)"},
      {"the flush fails", true,
       [](FileOps& o) {
         o.fsync = [](int) {
           errno = EIO;
           return -1;
         };
       },
       "failed to write temp file {dir}/out.txt.tmp", "I/O error: Input/output error (os error 5)"},
      {"the rename fails", false,
       [](FileOps& o) {
         o.rename = [](const char*, const char*) {
           errno = ENOSPC;
           return -1;
         };
       },
       "failed to rename {dir}/out.txt.tmp -> {dir}/out.txt",
       "No space left on device (os error 28)"},
  };
  // 300 KiB passes the 100 KiB cap of the second case within one write call.
  const std::string big(300 * 1024, 'n');
  for (const Kind& k : kKinds) {
    for (const Case& c : cases) {
      TempDir dir;
      const fs::path target = dir / "out.txt";
      make_file(target, "old contents", 0640);
      make_file(dir / "out.txt.tmp", "the user's own", 0600);
      FileOps ops = kind_ops(k);
      c.fail(ops);
      ScopedFileOps scoped(std::move(ops));

      // sync is on only in the flush case, the one that needs fsync to be called.
      auto f = AtomicFile::create(target, {.sync = c.sync});
      ASSERT_TRUE(f.ok());
      auto r = f->write(bytes_of(big));
      // Depending on the case the failure shows at write or at commit; commit runs only if the
      // write passed.
      if (r.ok()) r = f->commit();
      ASSERT_FALSE(r.ok()) << k.name << ", " << c.name;
      std::string expected = c.message;
      // Replaces every {dir}; 5 is the length of that placeholder.
      for (size_t at; (at = expected.find("{dir}")) != std::string::npos;)
        expected.replace(at, 5, dir.path().string());
      EXPECT_EQ(r.error().message, expected) << k.name << ", " << c.name;
      EXPECT_EQ(r.error().cause_message(), c.cause) << k.name << ", " << c.name;
      // Once failed, the writer stays failed and holds nothing.
      EXPECT_FALSE(f->write(bytes_of("more")).ok());
      EXPECT_FALSE(f->commit().ok());

      EXPECT_EQ(read_file(target), "old contents") << k.name << ", " << c.name;
      EXPECT_EQ(mode_of(target), 0640u);
      EXPECT_EQ(read_file(dir / "out.txt.tmp"), "the user's own");
      // No new name at all: the writer left the user's out.txt.tmp alone and removed any temporary
      // of its own.
      EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out.txt", "out.txt.tmp"}))
          << k.name << ", " << c.name;
    }
  }
}

TEST(AtomicFile, CreateFailuresNameTheConfiguredSibling) {
  TempDir dir;
  for (const Kind& k : kKinds) {
    ScopedFileOps scoped(kind_ops(k));
    // The parent directory does not exist, so the temporary cannot be created; .temp and
    // .temp_label set the path and the wording of the error.
    auto missing = AtomicFile::create(dir / "no" / "k.qkey",
                                      {.temp = dir / "no" / "k.qkey.tmp",
                                       .temp_label = "failed to write temp key file"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              "failed to write temp key file " + (dir / "no" / "k.qkey.tmp").string());
    EXPECT_EQ(missing.error().cause_message(), "I/O error: No such file or directory (os error 2)");
    // The failed create made neither the missing directory nor any file.
    EXPECT_TRUE(names_in(dir.path()).empty()) << k.name;
  }
}

TEST(AtomicFile, RenameOntoADirectoryFailsWithTheGivenTextAndKeepsIt) {
  for (const Kind& k : kKinds) {
    TempDir dir;
    // A non-empty directory at the target makes the final rename fail.
    fs::create_directory(dir / "t.qtau");
    make_file(dir / "t.qtau" / "inside", "keep");
    ScopedFileOps scoped(kind_ops(k));
    auto r = write_atomically(dir / "t.qtau", bytes_of("x"),
                              {.rename_error = "failed to finalize t.qtau"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "failed to finalize t.qtau");
    EXPECT_TRUE(std::holds_alternative<IoError>(r.error().cause));
    EXPECT_EQ(read_file(dir / "t.qtau" / "inside"), "keep");
    // The temporary is removed after the failed rename too.
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"t.qtau"}) << k.name;
  }
}

TEST(AtomicFile, DroppingOrDiscardingBeforeCommitLeavesNothing) {
  for (const Kind& k : kKinds) {
    TempDir dir;
    make_file(dir / "out", "old");
    ScopedFileOps scoped(kind_ops(k));
    {
      auto f = AtomicFile::create(dir / "out");
      ASSERT_TRUE(f.ok());
      ASSERT_TRUE(f->write(bytes_of("new")).ok());
    }
    {
      auto f = AtomicFile::create(dir / "out");
      ASSERT_TRUE(f.ok());
      ASSERT_TRUE(f->write(bytes_of("new")).ok());
      // discard may be called twice; afterwards commit refuses.
      f->discard();
      f->discard();
      EXPECT_FALSE(f->commit().ok());
    }
    {
      // A moved-from writer is empty; the new owner commits.
      auto f = AtomicFile::create(dir / "moved");
      ASSERT_TRUE(f.ok());
      // Moving hands the open temporary to the new object; the moved-from one can no longer
      // commit.
      AtomicFile owner = std::move(f).value();
      ASSERT_TRUE(owner.write(bytes_of("moved")).ok());
      AtomicFile second = std::move(owner);
      EXPECT_FALSE(owner.commit().ok());  // NOLINT(bugprone-use-after-move): what is tested
      ASSERT_TRUE(second.commit().ok());
    }
    EXPECT_EQ(read_file(dir / "out"), "old") << k.name;
    EXPECT_EQ(read_file(dir / "moved"), "moved");
    // Only the committed file moved was added to the directory.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out", "moved"})) << k.name;
  }
}

// ---------------------------------------------------------------- kills

// A process killed in the middle of a long write: the old target is whole, a user's file at
// the conventional temporary name survives, and an unnamed temporary vanishes with the
// process (a named one is the single stray file of our own making).
TEST(AtomicFile, KillInTheMiddleOfAWriteLeavesTheOldTarget) {
  for (const Kind& k : kKinds) {
    TempDir dir;
    const fs::path target = dir / "big.quvar";
    make_file(target, "old container", 0644);
    make_file(dir / "big.quvar.tmp", "the user's own");
    const int ended = in_child([&] {
      FileOps ops = kind_ops(k);
      // The hook runs in the child, so the counter lives there.
      auto calls = std::make_shared<int>(0);
      ops.write = [calls](int fd, const void* data, size_t size) -> ssize_t {
        // The kill lands mid-stream: two 1 MiB chunks are in the temporary, and the other six and
        // the commit never run.
        if (++*calls == 3) ::raise(SIGKILL);
        return ::write(fd, data, size);
      };
      ScopedFileOps scoped(std::move(ops));
      auto f = AtomicFile::create(target, {.sync = true});
      // Exit code 2 rather than a kill, so a failed create shows up as a wrong status.
      if (!f) ::_exit(2);
      const std::string chunk(1 << 20, 'c');
      for (int i = 0; i < 8; ++i) (void)f->write(bytes_of(chunk));
      (void)f->commit();
    });
    // 128 + SIGKILL is in_child's report for death by that signal.
    EXPECT_EQ(ended, 128 + SIGKILL) << k.name;
    EXPECT_EQ(read_file(target), "old container") << k.name;
    EXPECT_EQ(read_file(dir / "big.quvar.tmp"), "the user's own");
    const auto extra = strays(dir.path(), {"big.quvar", "big.quvar.tmp"});
    if (k.unnamed) {
      EXPECT_TRUE(extra.empty()) << k.name << ": " << *extra.begin();
    } else {
      ASSERT_EQ(extra.size(), 1u);
      // With no .mode given, the named temporary has the default creation bits, 0666 minus the
      // umask.
      EXPECT_EQ(mode_of(dir / *extra.begin()), 0666u & ~::quvar::testing::current_umask());
    }
  }
}

// ---------------------------------------------------------------- bundles

TEST(AtomicBundle, ReplacesEveryFileInTheOrderAdded) {
  for (const Kind& k : kKinds) {
    TempDir dir;
    make_file(dir / "a.qpub", "old pub");
    make_file(dir / "a.qkey", "old key", 0600);
    // Records the destination of each rename in the order the bundle performs them.
    std::vector<std::string> renamed;
    FileOps ops = kind_ops(k);
    ops.rename = [&](const char* from, const char* to) {
      renamed.push_back(fs::path(to).filename().string());
      return ::rename(from, to);
    };
    ScopedFileOps scoped(std::move(ops));
    AtomicBundle bundle;
    // add takes bytes directly here; further down an already written AtomicFile is added and must
    // keep its place in the order.
    ASSERT_TRUE(bundle.add(dir / "a.qpub", bytes_of("new pub"), {.mode = 0644}).ok());
    ASSERT_TRUE(bundle.add(dir / "a.qkey", bytes_of("new key"), {.mode = 0600, .sync = true}).ok());
    auto tau = AtomicFile::create(dir / "a.qtau", {.mode = 0600, .sync = true});
    ASSERT_TRUE(tau.ok());
    ASSERT_TRUE(tau->write(bytes_of("new tau")).ok());
    bundle.add(std::move(tau).value());
    ASSERT_TRUE(bundle.commit().ok());
    // Renames follow add order, including the file added as an AtomicFile.
    EXPECT_EQ(renamed, (std::vector<std::string>{"a.qpub", "a.qkey", "a.qtau"})) << k.name;
    EXPECT_EQ(read_file(dir / "a.qpub"), "new pub");
    EXPECT_EQ(read_file(dir / "a.qkey"), "new key");
    EXPECT_EQ(read_file(dir / "a.qtau"), "new tau");
    EXPECT_EQ(mode_of(dir / "a.qkey"), 0600u);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.qpub", "a.qkey", "a.qtau"}));
  }
}

// Every failure before the first rename leaves the whole old bundle; a failure or a kill
// between the renames leaves the files renamed so far new and the rest old, with no temporary
// (of an unnamed kind) behind.
TEST(AtomicBundle, FailureOrKillPartWayLeavesAKnownState) {
  struct Case {
    const char* name;
    std::function<void(FileOps&)> fail;
    bool kill;                  // the failure kills the process instead of returning
    bool fails_in_add;          // the second add() reports it
    std::string pub, key;       // the contents afterwards
    size_t stranded;            // temporaries of ours a kill leaves (named just before it)
  };
  // Counts write calls across the whole bundle; n = 2 reaches the second file's data, so the
  // failure surfaces from the second add.
  auto nth_write_fails = [](int n) {
    return [n](FileOps& o) {
      auto calls = std::make_shared<int>(0);
      o.write = [calls, n](int fd, const void* d, size_t s) -> ssize_t {
        if (++*calls == n) {
          errno = ENOSPC;
          return -1;
        }
        return ::write(fd, d, s);
      };
    };
  };
  // Only a.qkey asks for sync, so this failure belongs to the key; the case expects it from
  // commit, and before any rename, since pub stays old.
  auto nth_fsync_fails = [](FileOps& o) {
    o.fsync = [](int) {  // only the key is flushed
      errno = ENOSPC;
      return -1;
    };
  };
  // kill decides whether the nth rename raises SIGKILL or fails with EIO.
  auto nth_rename = [](int n, bool kill) {
    return [n, kill](FileOps& o) {
      auto calls = std::make_shared<int>(0);
      o.rename = [calls, n, kill](const char* from, const char* to) {
        if (++*calls == n) {
          if (kill) ::raise(SIGKILL);
          errno = EIO;
          return -1;
        }
        return ::rename(from, to);
      };
    };
  };
  // stranded is the same for every kind: at the first rename both files' temporaries already carry
  // names, and after one rename only the key's is left.
  const Case cases[] = {
      {"disk full writing the second file", nth_write_fails(2), false, true, "old pub", "old key",
       0},
      {"the second file's flush fails", nth_fsync_fails, false, false, "old pub", "old key", 0},
      {"the first rename fails", nth_rename(1, false), false, false, "old pub", "old key", 0},
      {"the second rename fails", nth_rename(2, false), false, false, "new pub", "old key", 0},
      {"killed at the first rename", nth_rename(1, true), true, false, "old pub", "old key", 2},
      {"killed between the renames", nth_rename(2, true), true, false, "new pub", "old key", 1},
  };
  for (const Kind& k : kKinds) {
    for (const Case& c : cases) {
      TempDir dir;
      make_file(dir / "a.qpub", "old pub");
      make_file(dir / "a.qkey", "old key", 0600);
      // The user's file at the key's conventional temporary name must survive every case.
      make_file(dir / "a.qkey.tmp", "the user's own");
      auto run = [&]() -> int {  // 0 ok, 1 failed in add, 2 failed in commit
        FileOps ops = kind_ops(k);
        c.fail(ops);
        // Hooks are installed inside run, so in the kill cases they exist only in the child.
        ScopedFileOps scoped(std::move(ops));
        AtomicBundle bundle;
        if (!bundle.add(dir / "a.qpub", bytes_of("new pub"), {.mode = 0644}).ok()) return 1;
        if (!bundle.add(dir / "a.qkey", bytes_of("new key"), {.mode = 0600, .sync = true}).ok())
          return 1;
        return bundle.commit().ok() ? 0 : 2;
      };
      if (c.kill) {
        // run never returns in these cases: the kill comes before _exit.
        EXPECT_EQ(in_child([&] { ::_exit(run()); }), 128 + SIGKILL) << k.name << ", " << c.name;
      } else {
        EXPECT_EQ(run(), c.fails_in_add ? 1 : 2) << k.name << ", " << c.name;
      }
      EXPECT_EQ(read_file(dir / "a.qpub"), c.pub) << k.name << ", " << c.name;
      EXPECT_EQ(read_file(dir / "a.qkey"), c.key) << k.name << ", " << c.name;
      EXPECT_EQ(read_file(dir / "a.qkey.tmp"), "the user's own");
      const auto extra = strays(dir.path(), {"a.qpub", "a.qkey", "a.qkey.tmp"});
      // Failures that return leave no temporary; only kills strand them.
      EXPECT_EQ(extra.size(), c.stranded) << k.name << ", " << c.name;
      for (const std::string& e : extra) {
        // Stranded key temporaries must already carry the key's 0600, never looser bits.
        if (e.starts_with("a.qkey.")) {
          EXPECT_EQ(mode_of(dir / e), 0600u) << e;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quvar::format
