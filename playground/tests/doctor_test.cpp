// The routes with a provider that is unavailable or fails, served in process on a loopback
// port (the test runs the io_context on a thread of its own; the program never does).
#include <utility>  // before asio: its awaitable.hpp uses std::exchange without it

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "in_process_server.hpp"
#include "playground_support.hpp"
#include "quvar/playground/playground.hpp"
#include "support/test_provider.hpp"

namespace quvar::playground {
namespace {

using provider::CryptoError;
using provider::SuiteId;
using testing::InProcessServer;

// Calls itself "faulty" and unavailable; key generation fails on request.
class FaultyProvider final : public ::quvar::testing::TestProvider {
 public:
  std::atomic<bool> kem_fails = false;
  std::atomic<bool> sig_fails = false;

  FaultyProvider() : TestProvider(real_) {
    name = "faulty";
    available = [] { return false; };
    kem_keypair_with = [this](SuiteId s) -> Result<provider::KemKeypair, CryptoError> {
      if (kem_fails) return Err{CryptoError::crypto("no KEM today")};
      return inner().kem_keypair(s);
    };
    sig_keypair_with = [this](SuiteId s) -> Result<provider::SigKeypair, CryptoError> {
      if (sig_fails) return Err{CryptoError::crypto("no signatures today")};
      return inner().sig_keypair(s);
    };
  }

 private:
  provider::OqsProvider real_;
};

TEST(DoctorRoute, AnUnavailableProviderFailsTheFirstThreeChecksOnly) {
  auto faulty = std::make_shared<FaultyProvider>();
  InProcessServer server(faulty);
  const auto reply = testing::get(server.port(), "/api/doctor");
  ASSERT_EQ(reply.status, 200);
  const auto doctor = reply.json();
  EXPECT_EQ(doctor["ok"], false);
  EXPECT_EQ(doctor["provider_available"], false);
  EXPECT_EQ(doctor["provider"], "faulty");
  const char* expected[] = {"fail", "fail", "fail", "ok", "ok"};
  ASSERT_EQ(doctor["checks"].size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(doctor["checks"][i]["status"], expected[i]) << i;
  EXPECT_EQ(doctor["checks"][0]["detail"], "faulty");
  // Keys in ascending order, all the way down.
  EXPECT_EQ(reply.body.rfind(
                R"({"checks":[{"detail":"faulty","name":"PQC Provider","status":"fail"},)", 0),
            0u);
  EXPECT_NE(reply.body.find(R"(],"ok":false,"provider":"faulty","provider_available":false})"),
            std::string::npos);
  EXPECT_EQ(testing::get(server.port(), "/api/version").json()["provider"], "faulty");
}

TEST(KeyGenerationRoute, AnswersTheProvidersFailureInTheResponseRecord) {
  auto faulty = std::make_shared<FaultyProvider>();
  InProcessServer server(faulty);
  faulty->kem_fails = true;
  const testing::Json request = {{"subject", "a"}};
  auto reply = testing::exchange(server.port(), "POST", "/api/keys/generate", request.dump(),
                                 "application/json");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(
      reply.body,
      R"({"error":"KEM keygen failed: cryptographic operation failed: no KEM today","fingerprint":null,"key_id":null,"ok":false,"qkey":null,"qpub":null,"qtau":null})");
  faulty->kem_fails = false;
  faulty->sig_fails = true;
  EXPECT_EQ(testing::post(server.port(), "/api/keys/generate", request)["error"],
            "Sig keygen failed: cryptographic operation failed: no signatures today");
}

}  // namespace
}  // namespace quvar::playground
