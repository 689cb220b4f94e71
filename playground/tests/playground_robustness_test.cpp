// A bounded stream of malformed requests: afterwards the server still answers and its memory
// has not kept growing.
#include <gtest/gtest.h>

#include <chrono>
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
  const std::uint16_t port = free_port();
  PlaygroundProcess server({{"--no-open", "--port", std::to_string(port)}, "", true});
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

}  // namespace
}  // namespace quvar::testing
