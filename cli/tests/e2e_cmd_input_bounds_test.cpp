// Inputs that would never end, or end only after gigabytes, through the built program: record
// files that give more than their bound (devices, FIFOs, large files) are refused by name once
// past it, and payload inputs stop at what a container can carry or at the memory there is.
// Every run is held to a small address space, so a program that reads such an input whole
// fails at once instead of eating the machine's memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "signing_fixture.hpp"
#include "support/files.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far above what any command here needs (the test keys use 256 KiB of Argon2id memory), far
// below an input read whole.
constexpr rlim_t kAddressSpace = rlim_t{256} << 20;

// A FIFO fed with zeros for as long as someone reads it; stopped when the test is done.
class EndlessWriter {
 public:
  explicit EndlessWriter(const fs::path& fifo)
      : child_(
            [fifo] {
              const int fd = ::open(fifo.c_str(), O_WRONLY);
              static const char zeros[65536] = {};
              while (fd >= 0 && ::write(fd, zeros, sizeof zeros) > 0) {
              }
              return 0;
            },
            ChildOptions{.stdin_from = Stdin::Null}) {}
  ~EndlessWriter() { child_.stop(); }

 private:
  Child child_;
};

class InputBounds : public QuvarTest {
 protected:
  InputBounds() : alice(make_bundle(tmp(), "alice", "alice@example.org")) {
    write_file(tmp() / "note.txt", "meet at noon\n");
  }

  // quvar with HOME and the working directory as run() sets them, in a small address space.
  RunResult run_bounded(const std::vector<std::string>& args) const {
    std::vector<std::string> argv_s = {quvar_binary()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                      "HOME=" + user_home().string(), "TP=tau words"};
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    ChildOptions o;
    o.cwd = tmp();
    o.session = Session::NoTerminal;
    o.stdin_from = Stdin::Null;
    o.timeout = 30s;
    const ChildRun r = run_in_child(
        [&] {
          const rlimit lim{kAddressSpace, kAddressSpace};
          if (::setrlimit(RLIMIT_AS, &lim) != 0) return 120;
          ::execve(argv[0], argv.data(), envp.data());
          return 127;
        },
        o);
    EXPECT_FALSE(r.timed_out) << args[0] << " " << args[1];
    return r.result;
  }

  Bundle alice;
};

TEST_F(InputBounds, EndlessOrOversizedRecordFilesAreRefusedByNameOncePastTheBound) {
  ASSERT_EQ(run({"sign", "-k", "alice.qkey", "-i", "note.txt", "-o", "note.qsig",
                 "--passphrase-file", "alice.pass"})
                .status,
            0);
  ASSERT_EQ(
      run({"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", "to-alice.quvar"}).status,
      0);
  fs::create_directories(quvar_home() / "trust");

  // Each command with "@" where the hostile file goes, its extension, and the message that
  // names a file it cannot read. Two keep their own words whatever the cause: a τ datum that
  // fails to load in any way, and decryption, which asks the terminal (there is none here)
  // once its passphrase source has failed.
  const struct {
    std::vector<std::string> args;
    std::string ext;
    std::string prefix;
    std::string whole_error = "";
  } commands[] = {
      {{"keys", "fingerprint", "@"}, ".qpub", "failed to load "},
      {{"keys", "inspect", "@"}, ".qkey", "failed to load "},
      {{"keys", "import", "@"}, ".qpub", "failed to parse "},
      {{"trust", "add", "@"}, ".qpub", "failed to load "},
      {{"encrypt", "file", "-i", "note.txt", "-r", "@", "-o", "out.quvar"},
       ".qpub",
       "failed to load recipient key: "},
      {{"encrypt", "text", "--text", "hello", "-r", "@"},
       ".qpub",
       "failed to load recipient key: "},
      {{"encrypt", "file", "-i", "note.txt", "-r", "alice.qpub", "-o", "out.quvar", "--suite",
        "mte-pq5", "--tau", "@", "--tau-passphrase-env", "TP"},
       ".qtau",
       "failed to load τ datum: ",
       "error: failed to load τ datum: @\n"},
      {{"decrypt", "file", "-i", "to-alice.quvar", "-k", "@", "--passphrase-file", "alice.pass",
        "-o", "out.txt"},
       ".qkey",
       "failed to load key: "},
      {{"decrypt", "file", "-i", "to-alice.quvar", "-k", "alice.qkey", "--passphrase-file", "@",
        "-o", "out.txt"},
       ".pass",
       "failed to read passphrase file: ",
       "error: failed to read passphrase from terminal\n"},
      {{"sign", "-k", "@", "-i", "note.txt", "-o", "out.qsig", "--passphrase-file", "alice.pass"},
       ".qkey",
       "failed to load signing key: "},
      {{"sign", "-k", "alice.qkey", "-i", "note.txt", "-o", "out.qsig", "--passphrase-file", "@"},
       ".pass",
       "failed to read passphrase file: "},
      {{"verify", "-i", "note.txt", "--signature", "note.qsig", "-p", "@"},
       ".qpub",
       "failed to load public key: "},
      {{"verify", "-i", "note.txt", "--signature", "@", "-p", "alice.qpub"},
       ".qsig",
       "failed to read signature "},
      {{"verify", "-i", "note.txt", "--signature", "note.qsig", "--cert", "@"},
       ".qcert",
       "failed to load certificate: "},
      {{"cert", "inspect", "@"}, ".qcert", "failed to load cert: "},
      {{"cert", "issue", "--issuer-key", "@", "--self-signed", "--passphrase-file", "alice.pass",
        "--out", "out.qcert"},
       ".qkey",
       "failed to load issuer key: "},
  };

  // Links to devices that never end, a FIFO that is fed without end, and a regular file one
  // byte over the bound (refused unread).
  const std::string cause = ": file is larger than 1048576 bytes\n";
  for (const auto& cmd : commands) {
    for (const std::string stem : {"zero", "urandom", "endless", "big"}) {
      const std::string file = stem + cmd.ext;
      if (stem == "zero" || stem == "urandom") fs::create_symlink("/dev/" + stem, tmp() / file);
      if (stem == "endless") {
        ASSERT_EQ(::mkfifo((tmp() / file).c_str(), 0600), 0);
      }
      if (stem == "big") write_file(tmp() / file, std::string((1 << 20) + 1, ' '));
      const std::vector<std::string> before = listing(tmp());
      std::optional<EndlessWriter> writer;
      if (stem == "endless") writer.emplace(tmp() / file);

      std::vector<std::string> args = cmd.args;
      std::replace(args.begin(), args.end(), std::string("@"), file);
      const RunResult r = run_bounded(args);
      const std::string what = args[0] + " " + args[1] + " with " + file;
      EXPECT_EQ(r.status, 1) << what << ": " << r.err;
      EXPECT_EQ(r.out, "") << what;
      std::string expected = "error: " + cmd.prefix + file + cause;
      if (!cmd.whole_error.empty()) {
        expected = cmd.whole_error;
        if (const auto at = expected.find('@'); at != std::string::npos)
          expected.replace(at, 1, file);
      }
      EXPECT_EQ(r.err, expected) << what;
      writer.reset();
      EXPECT_EQ(listing(tmp()), before) << what;
      fs::remove(tmp() / file);
    }
  }
}

TEST_F(InputBounds, ListedEntriesThatAreNotFilesAreSkippedUnread) {
  ASSERT_EQ(run({"trust", "add", "alice.qpub"}).status, 0);
  const fs::path store = quvar_home() / "trust";
  fs::create_symlink("/dev/zero", store / "zero.qpub");
  // Nobody will ever write to it: listing must not wait for a writer.
  ASSERT_EQ(::mkfifo((store / "silent.qpub").c_str(), 0600), 0);
  const RunResult r = run_bounded({"trust", "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("alice@example.org"), std::string::npos) << r.out;
  for (const char* name : {"zero.qpub", "silent.qpub"}) {
    const std::string line = "Skipped trust store entry: failed to load " +
                             (store / name).string() + ": I/O error: not a regular file";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  }
  // Removing by prefix walks the same store.
  const RunResult removed = run_bounded({"trust", "remove", alice.pub.fingerprint.substr(0, 8)});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_TRUE(fs::exists(fs::symlink_status(store / "silent.qpub")));

  // The key directory, searched by keys export, the same.
  ASSERT_EQ(run({"keys", "import", "alice.qkey"}).status, 0);
  ASSERT_EQ(::mkfifo((quvar_home() / "keys" / "silent.qkey").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", quvar_home() / "keys" / "zero.qkey");
  const RunResult exported = run_bounded({"keys", "export", "alice@example.org", "--out", "a.qkey"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(fs::exists(tmp() / "a.qkey"));
}

TEST_F(InputBounds, PayloadsThatOutgrowMemoryEndInOneLineNamingTheInput) {
  const std::vector<std::string> before = listing(tmp());
  const RunResult r = run_bounded({"armor", "/dev/zero", "-o", "zero.asc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: failed to read /dev/zero: out of memory\n");
  EXPECT_EQ(listing(tmp()), before);
}

TEST_F(InputBounds, PayloadsPastTheContainerLimitAreRefusedUnread) {
  // Sparse: one byte more than a container's payload can hold, without using the disk.
  const fs::path huge = tmp() / "huge.bin";
  {
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
    ::close(fd);
  }
  const std::string too_large = ": file too large: 4294967296 bytes (max 4294967295 bytes)\n";
  const struct {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"armor", "huge.bin", "-o", "out.asc"}, "failed to read huge.bin"},
      {{"dearmor", "huge.bin", "-o", "out.bin"}, "failed to read huge.bin"},
      {{"inspect", "huge.bin"}, "failed to read huge.bin"},
      {{"encrypt", "file", "-i", "huge.bin", "-r", "alice.qpub", "--armor", "-o", "out.quvar"},
       "failed to read input file: huge.bin"},
      {{"decrypt", "text", "-i", "huge.bin", "-k", "alice.qkey", "--passphrase-file",
        "alice.pass"},
       "failed to read input: huge.bin"},
  };
  const std::vector<std::string> before = listing(tmp());
  for (const auto& c : cases) {
    const RunResult r = run_bounded(c.args);
    const std::string what = c.args[0] + " " + c.args[1];
    EXPECT_EQ(r.status, 1) << what << ": " << r.err;
    EXPECT_EQ(r.err, "error: " + c.prefix + too_large) << what;
    EXPECT_EQ(listing(tmp()), before) << what;
  }
}

}  // namespace
}  // namespace quvar::testing
