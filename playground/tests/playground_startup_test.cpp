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
  const std::uint16_t port = free_port();
  PlaygroundProcess server({{"--no-open", "--port", std::to_string(port)}, "", true});
  EXPECT_EQ(server.out(), start_lines(port));
  EXPECT_EQ(server.err(),
            "QuvAr Playground listening on http://127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_EQ(get(port, "/health").status, 200);
}

TEST(PlaygroundStartup, JsonModePrintsOneStartLineAndKeepsTheRestOnStandardError) {
  const std::uint16_t port = free_port();
  PlaygroundProcess server({{"--port", std::to_string(port), "--json", "--no-open"}, "", true});
  const std::string p = std::to_string(port);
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
    const std::uint16_t port = free_port();
    PlaygroundProcess server(
        {{"--host", c.host, "--port", std::to_string(port), "--no-open", "--json"}, "", false});
    ASSERT_EQ(server.wait_exit(20s), 1) << c.host;
    const std::string p = std::to_string(port);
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
  const std::uint16_t port = free_port();
  PlaygroundProcess server(
      {{"--host", "127.0.0.2", "--port", std::to_string(port), "--no-open"}, "", false});
  // 127.0.0.2 is loopback too, but not one of the two local spellings.
  for (int i = 0; i < 2000 && server.err().find("listening") == std::string::npos; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(server.err(), warning("127.0.0.2") + "QuvAr Playground listening on http://127.0.0.2:" +
                              std::to_string(port) + "\n");
  EXPECT_EQ(server.out(), "Launching QuvAr Playground at http://127.0.0.2:" + std::to_string(port) +
                              "\nPress Ctrl+C to stop.\n");
}

TEST(PlaygroundStartup, Ipv6LoopbackInBracketsServesOnIpv6) {
  const std::uint16_t port = free_port(AF_INET6);
  PlaygroundProcess server(
      {{"--host", "[::1]", "--port", std::to_string(port), "--no-open"}, "", true});
  EXPECT_EQ(server.err(), warning("[::1]") + "QuvAr Playground listening on http://[::1]:" +
                              std::to_string(port) + "\n");
  Connection c(port, /*v6=*/true);
  ASSERT_TRUE(c.send(http_request("GET", "/health", "", std::nullopt)));
  const auto reply = c.read_reply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, R"({"status":"ok","version":"1.0.0"})");
}

TEST(PlaygroundStartup, APortInUseEndsWithTheSystemsText) {
  const std::uint16_t port = free_port();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  PlaygroundProcess server({{"--port", std::to_string(port), "--no-open"}, "", false});
  EXPECT_EQ(server.wait_exit(20s), 1);
  EXPECT_EQ(server.out(), start_lines(port));
  EXPECT_EQ(server.err(), "QuvAr Playground listening on http://127.0.0.1:" + std::to_string(port) +
                              "\nerror: Address already in use (os error 98)\n");
  ::close(fd);
}

// A stand-in for the URL opener: records its arguments and parent, lingers, then exits.
class FakeOpener : public ::testing::Test {
 protected:
  FakeOpener() {
    fs::create_directory(dir_ / "bin");
    const fs::path script = dir_ / "bin" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                             "printf '%s\\n' \"$#\" \"$@\" > \""
                          << (dir_ / "args.tmp").string()
                          << "\"\n"
                             "mv \""
                          << (dir_ / "args.tmp").string() << "\" \"" << (dir_ / "args").string()
                          << "\"\n"
                             "sleep 0.3\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string bin() const { return (dir_ / "bin").string() + ":"; }
  fs::path args_file() const { return dir_ / "args"; }

  // Children of `pid` that have ended but were not collected.
  static int zombies_of(pid_t pid) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      if (!std::getline(stat, text)) continue;
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      std::sscanf(text.c_str() + close + 2, "%c %d", &state, &ppid);
      if (ppid == pid && state == 'Z') ++count;
    }
    return count;
  }

  TempDir dir_;
};

TEST_F(FakeOpener, TheBrowserOpensWithTheUrlAsItsOnlyArgumentAndLeavesNoZombie) {
  const std::uint16_t port = free_port();
  PlaygroundProcess server({{"--port", std::to_string(port)}, bin(), true});
  for (int i = 0; i < 400 && !fs::exists(args_file()); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(args_file()));
  EXPECT_EQ(read_file(args_file()), "1\nhttp://127.0.0.1:" + std::to_string(port) + "\n");
  // The opener has exited by now (or will shortly); nothing of it stays behind as a zombie.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(zombies_of(server.pid()), 0);
  EXPECT_EQ(get(port, "/health").status, 200);
}

TEST_F(FakeOpener, NoOpenStartsNothingEvenWithOpen) {
  const std::uint16_t port = free_port();
  PlaygroundProcess server({{"--port", std::to_string(port), "--no-open", "--open"}, bin(), true});
  EXPECT_EQ(get(port, "/health").status, 200);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(FakeOpener, AMissingOpenerIsNoReasonToStop) {
  const std::uint16_t port = free_port();
  fs::remove(dir_ / "bin" / "xdg-open");
  PlaygroundProcess server({{"--port", std::to_string(port)}, bin(), true});
  EXPECT_EQ(get(port, "/health").status, 200);
  EXPECT_EQ(server.err(),
            "QuvAr Playground listening on http://127.0.0.1:" + std::to_string(port) + "\n");
}

TEST(PlaygroundStartup, OptionsThatChangeNothingChangeNothing) {
  const std::uint16_t port = free_port();
  PlaygroundProcess plain({{"--port", std::to_string(port), "--no-open"}, "", true});
  const std::string page = get(port, "/").body;
  plain.stop();
  const std::uint16_t other = free_port();
  PlaygroundProcess themed(
      {{"--port", std::to_string(other), "--no-open", "--theme", "neon", "--allow-mock",
        "--max-upload-mb", "0", "--readonly", "--no-temp-files"},
       "",
       true});
  EXPECT_EQ(get(other, "/").body, page);
  // Uploads keep their fixed limit whatever --max-upload-mb says.
  const std::string body =
      R"({"armor_type":"message","data_b64":")" + std::string(1'500'000, 'A') + "\"}";
  EXPECT_EQ(exchange(other, "POST", "/api/armor", body, "application/json").status, 200);
}

TEST(PlaygroundStartup, ServesOnOneThreadAndEndsOnInterrupt) {
  const std::uint16_t port = free_port();
  PlaygroundProcess server({{"--port", std::to_string(port), "--no-open"}, "", true});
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
