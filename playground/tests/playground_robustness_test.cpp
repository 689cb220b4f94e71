// A bounded stream of malformed requests: afterwards the server still answers and its memory
// has not kept growing. Endless chunk lines and trailers, and idle connections by the hundred,
// against the same limits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "playground_support.hpp"

namespace quvar::testing {
namespace {

using namespace std::chrono_literals;

// VmRSS or VmHWM of a process in KiB.
std::uint64_t memory_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

// Requests no well-behaved client sends. Each is sent on a fresh connection, which is then
// read until the server answers or closes (or a short time passes) and dropped.
std::vector<std::string> malformed_requests(std::mt19937& rng) {
  std::vector<std::string> out;
  auto garbage = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
  };
  const std::string post_head =
      "POST /api/encrypt/text HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  out.push_back(garbage(1 + rng() % 4096));
  out.push_back("GET /health HTTP/1.1\r\nHost: x\r\n");  // head cut short
  out.push_back("GET /hea");                             // request line cut short
  out.push_back(post_head +
                "Content-Length: 100\r\n\r\n{\"plaintext\":");  // body shorter than said
  out.push_back(post_head + "Content-Length: 2\r\n\r\n{}GARBAGE / HTTP/1.1\r\n\r\n");  // longer
  out.push_back(post_head + "Content-Length: -5\r\n\r\n{}");
  out.push_back(post_head + "Content-Length: 99999999999999999999999\r\n\r\n{}");
  out.push_back(post_head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n{}");
  out.push_back(post_head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n");
  out.push_back(post_head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n");
  out.push_back("GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'a') +
                "\r\n\r\n");
  std::string many = "GET /health HTTP/1.1\r\n";
  for (int i = 0; i < 2000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  out.push_back(many + "\r\n");
  out.push_back("GET /" + std::string(100 * 1024, 'p') + " HTTP/1.1\r\n\r\n");
  out.push_back("\xff\xfe GET / HTTP/1.1\r\n\r\n");
  out.push_back("G\x00T / HTTP/1.1\r\n\r\n");
  out.push_back("GET / HTTP/9.9\r\n\r\n");
  const std::string bad_utf8 = "{\"recipient_qpub\":\"\xc3\x28\",\"plaintext\":\"\xed\xa0\x80\"}";
  out.push_back(post_head + "Content-Length: " + std::to_string(bad_utf8.size()) + "\r\n\r\n" +
                bad_utf8);
  const std::string deep = std::string(500'000, '[') + std::string(500'000, ']');
  out.push_back(post_head + "Content-Length: " + std::to_string(deep.size()) + "\r\n\r\n" + deep);
  const std::string deep_key = "{\"recipient_qpub\":" + std::string(300, '{');
  out.push_back(post_head + "Content-Length: " + std::to_string(deep_key.size()) + "\r\n\r\n" +
                deep_key);
  const std::string big_string = "{\"recipient_qpub\":\"" + std::string(2'000'000, 'x') + "\"}";
  out.push_back(post_head + "Content-Length: " + std::to_string(big_string.size()) + "\r\n\r\n" +
                big_string);
  return out;
}

void send_and_drop(std::uint16_t port, const std::string& bytes) {
  Connection c(port);
  c.send(bytes);
  c.shutdown_send();
  c.closed_by_server(2s);
}

TEST(PlaygroundRobustness, MalformedRequestsLeaveTheServerAnsweringInBoundedMemory) {
  PlaygroundProcess server({{"--no-open", "--port", kFreePort}});
  const std::uint16_t port = server.port();
  std::mt19937 rng(20261212);

  // Connections that send half a request and then say nothing hold no one else up.
  std::vector<std::unique_ptr<Connection>> stalled;
  for (int i = 0; i < 50; ++i) {
    stalled.push_back(std::make_unique<Connection>(port));
    stalled.back()->send("POST /api/armor HTTP/1.1\r\nContent-Length: 10\r\n");
  }
  EXPECT_EQ(get(port, "/health").status, 200);

  const auto batch = [&] {
    for (const std::string& request : malformed_requests(rng)) send_and_drop(port, request);
  };
  batch();  // the allocator reaches its working size
  const std::uint64_t settled = memory_kib(server.pid(), "VmRSS");
  for (int round = 0; round < 8; ++round) batch();
  const std::uint64_t after = memory_kib(server.pid(), "VmRSS");
  stalled.clear();

  const HttpReply health = get(port, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok","version":"1.0.0"})");
  EXPECT_TRUE(server.running());
  ASSERT_GT(settled, 0u);
  // Eight more rounds of the same requests cost (almost) nothing more.
  EXPECT_LT(after, settled + 16 * 1024) << "VmRSS grew from " << settled << " KiB to " << after;
  EXPECT_LT(memory_kib(server.pid(), "VmHWM"), 256u * 1024) << "peak memory";
}

TEST(PlaygroundRobustness, AnEndlessChunkLineOrTrailerIsRefusedInBoundedMemory) {
  PlaygroundProcess server({{"--no-open", "--port", kFreePort}});
  const std::uint16_t port = server.port();
  const std::string head =
      "POST /api/armor HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  const std::string data = "2a\r\n{\"data_b64\":\"AAEC\",\"armor_type\":\"message\"}\r\n";
  std::string fields;
  for (int i = 0; i < 4096; ++i) fields += "X-T: t\r\n";
  struct Case {
    std::string name, start, filler;
    int status;
  };
  const std::vector<Case> cases = {
      {"chunk extension", head + "f;x=", std::string(65536, '0'), 400},
      {"chunk size of zeros", head, std::string(65536, '0'), 400},
      {"extension of the last chunk", head + data + "0;x=", std::string(65536, 'x'), 400},
      {"trailer field", head + data + "0\r\nX-T: ", std::string(65536, 't'), 431},
      {"trailer of many fields", head + data + "0\r\n", fields, 431},
  };
  EXPECT_EQ(get(port, "/health").status, 200);
  const std::uint64_t before = memory_kib(server.pid(), "VmHWM");
  for (const Case& c : cases) {
    Connection conn(port);
    // A server that buffered these would take all 64 MiB and never answer.
    const auto reply = conn.send_until_answered(c.start, c.filler, 64u << 20, 30s);
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
  }
  const std::uint64_t after = memory_kib(server.pid(), "VmHWM");
  ASSERT_GT(before, 0u);
  EXPECT_LT(after, before + 8 * 1024) << "peak memory grew from " << before << " KiB to " << after;
  EXPECT_EQ(get(port, "/health").status, 200);
}

TEST(PlaygroundRobustness, IdleConnectionsCannotLockAUserOut) {
  PlaygroundProcess server({{"--no-open", "--port", kFreePort}});
  const std::uint16_t port = server.port();
  const std::size_t descriptors = open_descriptors(server.pid());

  // A request whose head is complete is busy, not idle: it is never put out. Its client asks
  // leave to send the body, and the server's 100 Continue shows the head has been read.
  const std::string body = R"({"data_b64":"AAEC","armor_type":"message"})";
  Connection busy(port);
  ASSERT_TRUE(
      busy.send("POST /api/armor HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                "Expect: 100-continue\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
  const auto go_on = busy.read_reply();
  ASSERT_TRUE(go_on.has_value());
  ASSERT_EQ(go_on->status, 100);

  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<Connection>(port));

  // A newcomer is answered, and the server holds no more than its ceiling of connections.
  const HttpReply health = get(port, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_LE(open_descriptors(server.pid()), descriptors + 64 + 2);
  // The connection that waited longest was put out; the newest is still served.
  EXPECT_TRUE(idle.front()->closed_by_server(10s));
  ASSERT_TRUE(idle.back()->send(http_request("GET", "/health", "", std::nullopt)));
  const auto newest = idle.back()->read_reply();
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->status, 200);

  ASSERT_TRUE(busy.send(body.substr(10)));
  const auto answer = busy.read_reply();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->json()["ok"], true);
}

}  // namespace
}  // namespace quvar::testing
