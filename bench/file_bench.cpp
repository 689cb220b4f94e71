// Encrypting and decrypting large files through the built program: wall time, throughput and
// peak resident memory (from wait4) per file size, with and without a signature. The files
// live in a temporary folder that is removed at the end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// status is the exit code, or 128 plus the signal number when the child was killed; peak_kib holds
// ru_maxrss, which report() treats as KiB.
struct Run {
  int status = -1;
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  long peak_kib = 0;
};

// Runs the program with HOME in the bench folder, output discarded.
Run run(const std::vector<std::string>& args, const fs::path& home) {
  // argv points into bin and copy, so both must outlive execv; copy exists because execv needs
  // non-const char pointers.
  std::vector<char*> argv;
  std::string bin = QUVAR_BIN;
  argv.push_back(bin.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The clock starts before fork, so wall time includes process start-up.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, HOME points at the bench folder so anything looked up under HOME stays in it;
  // stdin and stdout go to /dev/null while stderr is kept. If execv returns, the child exits with
  // 127.
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // Retried on EINTR; wait4 also fills usage with the child's resource use, the source of the peak
  // memory and CPU time.
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peak_kib = usage.ru_maxrss;
  // Converts a timeval to seconds, e.g. tv_sec 2 and tv_usec 500000 give 2.5.
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  r.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  return r;
}

// Incompressible bytes, quickly.
void write_input(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  // A 1 MiB block held as 131,072 64-bit words and refilled on each pass.
  std::vector<std::uint64_t> block((std::size_t{1} << 20) / 8);
  // A shift-xor generator; the state must start nonzero, because zero would stay zero.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < size; done += block.size() * 8) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // The last write is cut to size - done, so a size that isn't a whole number of MiB still comes
    // out exact.
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, size - done)));
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void report(const char* what, std::uint64_t size, const Run& r) {
  // E.g. 256 MiB in 2.0 s prints 128.0 MiB/s, and peak_kib 524288 prints 512.0 MiB peak; a nonzero
  // status adds FAILED.
  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("%-18s %5.0f MiB %7.2f s wall %7.2f s cpu %8.1f MiB/s %6.1f MiB peak%s\n", what,
              mib, r.seconds, r.cpu_seconds, mib / r.seconds,
              static_cast<double>(r.peak_kib) / 1024, r.status == 0 ? "" : "  FAILED");
  // Flushed so each line appears as soon as its run is measured.
  std::fflush(stdout);
}

}  // namespace

int main() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the XXXXXX in place, so templ holds the real folder name afterwards.
  std::string templ = (fs::path(base ? base : "/tmp") / "quvar-file-bench-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = templ;
  int failures = 0;
  try {
    {
      // The temporary stream closes at the end of the statement, so the passphrase is on disk
      // before keygen reads it.
      std::ofstream(dir / "pass") << "bench passphrase\n";
    }
    // Small KDF settings keep key generation and each later key unwrap cheap, so they add little
    // to the timed runs.
    const Run keygen = run({"keygen", "--subject", "bench@example.org", "--suite", "pq5",
                            "--passphrase-file", (dir / "pass").string(), "--out-dir",
                            dir.string(), "--kdf-memory", "256", "--kdf-time", "1",
                            "--kdf-threads", "1", "--quiet"},
                           dir);
    if (keygen.status != 0) throw std::runtime_error("keygen failed");
    // These paths expect keygen to name its files after the subject, with '@' and '.' written as
    // '_'.
    const std::string key = (dir / "bench_example_org.qkey").string();
    const std::string pub = (dir / "bench_example_org.qpub").string();
    const std::string pass = (dir / "pass").string();

    std::printf("encrypt file / decrypt file through %s (suite PQ5)\n", QUVAR_BIN);
    std::printf("(decrypt flushes the plaintext to disk before naming it; wall time includes it)\n");
    // 64, 256 and 1024 MiB; mib << 20 gives bytes, e.g. 64 << 20 = 67,108,864.
    for (std::uint64_t mib : {64u, 256u, 1024u}) {
      const std::uint64_t size = mib << 20;
      const fs::path in = dir / "input.bin";
      const fs::path sealed = dir / "input.bin.quvar";
      const fs::path back = dir / "back.bin";
      write_input(in, size);
      // Each size runs unsigned, then signed; the signed pass adds a signing key on encrypt and
      // sender verification on decrypt, both from the one keypair.
      for (bool sign : {false, true}) {
        std::vector<std::string> enc = {"encrypt", "file", "-r", pub, "-i", in.string(),
                                        "-o", sealed.string(), "--force"};
        std::vector<std::string> dec = {"decrypt", "file", "-k", key, "-i", sealed.string(),
                                        "-o", back.string(), "--passphrase-file", pass,
                                        "--force"};
        if (sign) {
          enc.insert(enc.end(), {"--sign-key", key, "--sign-passphrase-file", pass});
          dec.insert(dec.end(), {"--verify-sender", pub});
        }
        const Run e = run(enc, dir);
        report(sign ? "encrypt, signed" : "encrypt", size, e);
        const Run d = run(dec, dir);
        report(sign ? "decrypt, verified" : "decrypt", size, d);
        // One failure for each failed run, and one more when decrypt succeeded but its output size
        // differs from the input.
        failures += (e.status != 0) + (d.status != 0);
        if (d.status == 0 && fs::file_size(back) != size) ++failures;
        // Removed after each pair, so only one input and its two outputs are on disk at a time.
        fs::remove(sealed);
        fs::remove(back);
      }
      fs::remove(in);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "file bench: %s\n", e.what());
    // Any exception ends the runs but still reaches the cleanup below.
    ++failures;
  }
  std::error_code ec;
  // The error_code overload keeps a cleanup failure from throwing or changing the exit status.
  fs::remove_all(dir, ec);
  return failures == 0 ? 0 : 1;
}
