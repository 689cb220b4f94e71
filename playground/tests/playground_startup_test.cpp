// `quvar playground` as a user starts it: the start lines, the address, the browser opener,
// the options that change nothing, and how it ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "playground_support.hpp"
#include "support/run_shell.hpp"

namespace quvar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string start_lines(std::uint16_t port) {
  return "Launching QuvAr Playground at http://127.0.0.1:" + std::to_string(port) +
         "\nPress Ctrl+C to stop.\n";
}

std::string warning(const std::string& host) {
  return "WARNING: Playground bound to " + host +
         ", not localhost only!\nThis exposes the playground to the network. Use only in "
         "trusted environments.\n";
}

TEST(PlaygroundStartup, DefaultLinesAndServing) {
  PlaygroundProcess server({{"--no-open", "--port", kFreePort}});
  const std::uint16_t port = server.port();
  EXPECT_EQ(server.out(), start_lines(port));
  EXPECT_EQ(server.err(),
            "QuvAr Playground listening on http://127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_EQ(get(port, "/health").status, 200);
}

TEST(PlaygroundStartup, JsonModePrintsOneStartLineAndKeepsTheRestOnStandardError) {
  PlaygroundProcess server({{"--port", kFreePort, "--json", "--no-open"}});
  const std::string p = std::to_string(server.port());
  EXPECT_EQ(server.out(), R"({"host":"127.0.0.1","port":)" + p +
                              R"(,"status":"starting","url":"http://127.0.0.1:)" + p + "\"}\n");
  EXPECT_EQ(server.err(), "QuvAr Playground listening on http://127.0.0.1:" + p + "\n");
}

TEST(PlaygroundStartup, HostsThatAreNotAddressesFailAfterTheStartLines) {
  struct Case {
    std::string host;
    bool warns;
  };
  for (const Case& c : std::vector<Case>{
           {"localhost", false}, {"::1", true}, {"example.org", true}, {"127.1", true}}) {
    PlaygroundProcess server(
        {.args = {"--host", c.host, "--port", kFreePort, "--no-open", "--json"},
         .wait_listening = false});
    ASSERT_EQ(server.wait_exit(60s), 1) << c.host;
    const std::string p = std::to_string(server.port());
    EXPECT_EQ(server.out(), "{\"host\":\"" + c.host + "\",\"port\":" + p +
                                ",\"status\":\"starting\",\"url\":\"http://" + c.host + ":" + p +
                                "\"}\n")
        << c.host;
    EXPECT_EQ(server.err(), (c.warns ? warning(c.host) : "") +
                                "error: invalid address: invalid socket address syntax\n")
        << c.host;
  }
}

TEST(PlaygroundStartup, AnotherLoopbackSpellingWarnsAndServes) {
  // 127.0.0.2 is loopback too, but not one of the two local spellings.
  PlaygroundProcess server({{"--host", "127.0.0.2", "--port", kFreePort, "--no-open"}});
  const std::uint16_t port = server.port();
  EXPECT_EQ(server.err(), warning("127.0.0.2") + "QuvAr Playground listening on http://127.0.0.2:" +
                              std::to_string(port) + "\n");
  EXPECT_EQ(server.out(), "Launching QuvAr Playground at http://127.0.0.2:" + std::to_string(port) +
                              "\nPress Ctrl+C to stop.\n");
}

TEST(PlaygroundStartup, Ipv6LoopbackInBracketsServesOnIpv6) {
  if (!has_loopback(AF_INET6)) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  PlaygroundProcess server(
      {.args = {"--host", "[::1]", "--port", kFreePort, "--no-open"}, .family = AF_INET6});
  const std::uint16_t port = server.port();
  EXPECT_EQ(server.err(), warning("[::1]") + "QuvAr Playground listening on http://[::1]:" +
                              std::to_string(port) + "\n");
  Connection c(port, /*v6=*/true);
  ASSERT_TRUE(c.send(http_request("GET", "/health", "", std::nullopt)));
  const auto reply = c.read_reply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, R"({"status":"ok","version":"1.0.0"})");
}

TEST(PlaygroundStartup, APortInUseEndsWithTheSystemsText) {
  const BoundSocket taken = bind_loopback(AF_INET);
  ASSERT_GE(taken.fd, 0);
  ASSERT_EQ(::listen(taken.fd, 1), 0);
  const std::uint16_t port = taken.port;
  PlaygroundProcess server(
      {.args = {"--port", std::to_string(port), "--no-open"}, .wait_listening = false});
  EXPECT_EQ(server.wait_exit(60s), 1);
  EXPECT_EQ(server.out(), start_lines(port));
  EXPECT_EQ(server.err(), "QuvAr Playground listening on http://127.0.0.1:" + std::to_string(port) +
                              "\nerror: Address already in use (os error 98)\n");
  ::close(taken.fd);
}

// A stand-in for the URL opener: records its process id and arguments under the port its URL
// ends in (a server started again on another port runs the opener again), lingers, then exits.
class FakeOpener : public ::testing::Test {
 protected:
  FakeOpener() {
    fs::create_directory(dir_ / "bin");
    const fs::path script = dir_ / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "dir=" << shell_quote(dir_.path()) << "\n"
                          << "port=${1##*:}\n"
                             "echo $$ > \"$dir/pid.$port\"\n"
                             "printf '%s\\n' \"$#\" \"$@\" > \"$dir/args.tmp.$port\"\n"
                             "mv \"$dir/args.tmp.$port\" \"$dir/args.$port\"\n"
                             "sleep 0.3\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // The fake opener's folder before the system's, which the script's own tools need.
  std::string path() const { return (dir_ / "bin").string() + ":" + kSystemPath; }
  fs::path args_file(std::uint16_t port) const { return dir_ / ("args." + std::to_string(port)); }
  // The process id of the opener of `port`, written before its arguments.
  pid_t opener_pid(std::uint16_t port) const {
    return std::stoi(read_file(dir_ / ("pid." + std::to_string(port))));
  }
  // Whether any opener ran at all.
  bool opened() const {
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      if (entry.path().filename().string().starts_with("pid.")) return true;
    return false;
  }

  struct ProcState {
    char state = 0;
    int ppid = 0;
  };
  // A process's state letter and parent from /proc/<pid>/stat; none once it is gone.
  static std::optional<ProcState> proc_state(const fs::path& proc_dir) {
    std::ifstream stat(proc_dir / "stat");
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    ProcState s;
    std::sscanf(text.c_str() + close + 2, "%c %d", &s.state, &s.ppid);
    return s;
  }

  // Children of `pid` that have ended but were not collected.
  static int zombies_of(pid_t pid) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const auto s = proc_state(entry.path());
      if (s && s->ppid == pid && s->state == 'Z') ++count;
    }
    return count;
  }

  TempDir dir_;
};

TEST_F(FakeOpener, TheBrowserOpensWithTheUrlAsItsOnlyArgumentAndLeavesNoZombie) {
  PlaygroundProcess server({{"--port", kFreePort}, path()});
  const std::uint16_t port = server.port();
  for (int i = 0; i < 6000 && !fs::exists(args_file(port)); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(args_file(port)));
  EXPECT_EQ(read_file(args_file(port)), "1\nhttp://127.0.0.1:" + std::to_string(port) + "\n");
  // Once the opener has ended (collected by whoever adopted it, or left unreaped), nothing of
  // it stays behind as the server's zombie.
  const fs::path opener = "/proc/" + std::to_string(opener_pid(port));
  for (int i = 0; i < 6000; ++i) {
    const auto s = proc_state(opener);
    if (!s || s->state == 'Z') break;
    std::this_thread::sleep_for(10ms);
  }
  const auto ended = proc_state(opener);
  ASSERT_TRUE(!ended || ended->state == 'Z') << "the opener is still running";
  EXPECT_EQ(zombies_of(server.pid()), 0);
  EXPECT_EQ(get(port, "/health").status, 200);
}

TEST_F(FakeOpener, NoOpenStartsNothingEvenWithOpen) {
  PlaygroundProcess server({{"--port", kFreePort, "--no-open", "--open"}, path()});
  EXPECT_EQ(get(server.port(), "/health").status, 200);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(opened());
}

TEST_F(FakeOpener, AMissingOpenerIsNoReasonToStop) {
  // No opener anywhere on the PATH: the machine's own may be installed in the system folders.
  fs::remove(dir_ / "bin" / "xdg-open");
  PlaygroundProcess server({{"--port", kFreePort}, (dir_ / "bin").string()});
  const std::uint16_t port = server.port();
  EXPECT_EQ(get(port, "/health").status, 200);
  EXPECT_EQ(server.err(),
            "QuvAr Playground listening on http://127.0.0.1:" + std::to_string(port) + "\n");
}

TEST(PlaygroundStartup, OptionsThatChangeNothingChangeNothing) {
  PlaygroundProcess plain({{"--port", kFreePort, "--no-open"}});
  const std::string page = get(plain.port(), "/").body;
  plain.stop();
  PlaygroundProcess themed({{"--port", kFreePort, "--no-open", "--theme", "neon", "--allow-mock",
                             "--max-upload-mb", "0", "--readonly", "--no-temp-files"}});
  const std::uint16_t other = themed.port();
  EXPECT_EQ(get(other, "/").body, page);
  // Uploads keep their fixed limit whatever --max-upload-mb says.
  const std::string body =
      R"({"armor_type":"message","data_b64":")" + std::string(1'500'000, 'A') + "\"}";
  EXPECT_EQ(exchange(other, "POST", "/api/armor", body, "application/json").status, 200);
}

TEST(PlaygroundStartup, ServesOnOneThreadAndEndsOnInterrupt) {
  PlaygroundProcess server({{"--port", kFreePort, "--no-open"}});
  const std::uint16_t port = server.port();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(post(port, "/api/armor", {{"data_b64", "AAEC"}, {"armor_type", "message"}})["ok"],
              true);
  }
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& t :
       fs::directory_iterator("/proc/" + std::to_string(server.pid()) + "/task"))
    ++threads;
  EXPECT_EQ(threads, 1u);
  // No handler of its own: the interrupt ends the process by its default action.
  ::kill(server.pid(), SIGINT);
  EXPECT_EQ(server.wait_exit(10s), 128 + SIGINT);
}

}  // namespace
}  // namespace quvar::testing
