// The connection limits in process, with times short enough to watch them act: a head that does
// not come in time, an answer that is not read, and a full table of busy connections.
#include <utility>  // before asio: its awaitable.hpp uses std::exchange without it

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "in_process_server.hpp"
#include "playground_support.hpp"
#include "quvar/playground/playground.hpp"

namespace quvar::playground {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::HttpReply;
using testing::InProcessServer;

std::shared_ptr<const provider::CryptoProvider> real_provider() {
  return std::shared_ptr<const provider::CryptoProvider>(provider::select_provider().value());
}

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

std::string armor_body(std::size_t data_size) {
  return R"({"armor_type":"message","data_b64":")" + std::string(data_size, 'A') + "\"}";
}

std::string armor_head(std::size_t body_size, const std::string& extra_headers = "") {
  return "POST /api/armor HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
         extra_headers + "Content-Length: " + std::to_string(body_size) + "\r\n\r\n";
}

std::string armor_request(std::size_t data_size) {
  const std::string body = armor_body(data_size);
  return armor_head(body.size()) + body;
}

TEST(ServeLimits, AHeadMustCompleteInTimeWhileASilentConnectionMayWait) {
  InProcessServer server(real_provider(), {.head_timeout = 300ms, .idle_timeout = 60s});
  Connection silent(server.port());
  Connection half(server.port());
  ASSERT_TRUE(half.send("GET /health HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(half.closed_by_server(10s));

  // A head that keeps coming, a byte at a time, but never ends in time.
  Connection trickle(server.port());
  const std::string head = "GET /health HTTP/1.1\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
  bool cut_off = false;
  for (char c : head) {
    if (!trickle.send(std::string(1, c)) || trickle.ended_by_server(50ms)) {
      cut_off = true;
      break;
    }
  }
  EXPECT_TRUE(cut_off);

  // The silent one was no head begun: it is still served.
  ASSERT_TRUE(silent.send(kHealth));
  const auto reply = silent.read_reply(10s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
}

TEST(ServeLimits, AnAnswerTheClientDoesNotReadIsDroppedWithItsConnection) {
  InProcessServer server(real_provider(), {.write_timeout = 300ms});
  // Three answers of about 2 MiB each, more than the socket buffers of both ends can hold.
  Connection c(server.port(), false, 4096);
  const std::string request = armor_request(1'900'000);
  for (int i = 0; i < 3; ++i) {
    if (!c.send_within(request, 10s)) break;  // the server may have given up already
  }
  EXPECT_TRUE(c.ended_by_server(20s));
  int answers = 0;
  while (c.read_reply(5s)) ++answers;
  EXPECT_LT(answers, 3);

  // The server goes on.
  Connection next(server.port());
  ASSERT_TRUE(next.send(kHealth));
  EXPECT_EQ(next.read_reply(10s)->status, 200);
}

TEST(ServeLimits, WhenEveryConnectionIsBusyANewcomerWaitsForOneToEnd) {
  InProcessServer server(real_provider(), {.max_connections = 2});
  // Each asks leave to send its body: the server's 100 Continue shows it has read the head and
  // is busy with the request.
  const std::string body = armor_body(8);
  const std::string head = armor_head(body.size(), "Expect: 100-continue\r\n");
  Connection first(server.port());
  Connection second(server.port());
  for (Connection* c : {&first, &second}) {
    ASSERT_TRUE(c->send(head));
    const auto go_on = c->read_reply();
    ASSERT_TRUE(go_on.has_value());
    ASSERT_EQ(go_on->status, 100);
  }

  Connection newcomer(server.port());
  ASSERT_TRUE(newcomer.send(kHealth));
  EXPECT_FALSE(newcomer.read_reply(500ms).has_value());

  ASSERT_TRUE(first.send(body));
  const auto done = first.read_reply(10s);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, 200);
  // Waiting for its next request, the first connection may now be put out for the newcomer.
  const auto answered = newcomer.read_reply(10s);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->status, 200);
  EXPECT_TRUE(first.closed_by_server(10s));

  ASSERT_TRUE(second.send(body));
  EXPECT_EQ(second.read_reply(10s)->status, 200);
}

}  // namespace
}  // namespace quvar::playground
