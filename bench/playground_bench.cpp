// The playground: "/health" over loopback under a bounded keep-alive load (requests per second
// and latency percentiles), and the time of each route's own work, without the network.
//
// The loopback load runs the server and its clients as tasks on one io_context, as the program
// serves: the figures include the clients' share of that one thread.
#include <utility>  // before asio: its awaitable.hpp uses std::exchange without it

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quvar/playground/playground.hpp"
#include "quvar/playground/router.hpp"

namespace {

using namespace quvar;
using namespace quvar::playground;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

// Default settings; the provider moves into a shared_ptr to const so copies of the state share one
// provider.
PlaygroundState make_state() {
  auto p = provider::select_provider();
  return PlaygroundState{std::make_shared<const PlaygroundSettings>(),
                         std::shared_ptr<const provider::CryptoProvider>(std::move(p).value())};
}

// One connection per client, with requests sent one after another, each waiting for its response.
// latencies_us and finished are shared by every client without locks, which holds because all
// coroutines run on the single io_context thread.
asio::awaitable<void> health_client(std::uint16_t port, int requests,
                                    std::vector<double>& latencies_us, int& finished, int clients,
                                    asio::io_context& io) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  co_await stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                asio::use_awaitable);
  // Kept across reads, since one read may take in bytes beyond the current response.
  beast::flat_buffer buffer;
  // Version 11 is HTTP/1.1, which keeps the connection open by default.
  http::request<http::empty_body> req{http::verb::get, "/health", 11};
  req.set(http::field::host, "127.0.0.1");
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    co_await http::async_write(stream, req, asio::use_awaitable);
    http::response<http::string_body> res;
    co_await http::async_read(stream, buffer, res, asio::use_awaitable);
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // The last client to finish stops the io_context, which also ends serve(); without this io.run()
  // would keep waiting for connections.
  if (++finished == clients) io.stop();
}

double percentile(std::vector<double>& sorted, double p) {
  // Index by truncation into a sorted vector: with 8,000 samples and p 0.99, 0.99 × 7,999 =
  // 7,919.01 gives index 7,919. An empty vector must not be passed, since size() - 1 would wrap.
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

// range(0) keep-alive connections, 1,000 requests each.
void BM_HealthOverLoopback(benchmark::State& st) {
  const int clients = static_cast<int>(st.range(0));
  constexpr int kPerClient = 1000;
  const PlaygroundState state = make_state();
  std::vector<double> all;
  double seconds = 0;
  for (auto _ : st) {
    // A fresh single-threaded io_context each iteration, so no server or client outlives its
    // iteration.
    asio::io_context io(1);
    // Port 0 lets the system choose a free port; the real one is read back from the acceptor
    // below.
    auto endpoint = parse_socket_address("127.0.0.1:0");
    auto acceptor = bind_listener(io.get_executor(), *endpoint);
    if (!acceptor) {
      st.SkipWithError(acceptor.error().message.c_str());
      return;
    }
    const std::uint16_t port = acceptor->local_endpoint().port();
    // co_spawn only queues the server and the clients; nothing runs until io.run().
    asio::co_spawn(io, serve(std::move(acceptor).value(), state), asio::detached);
    std::vector<double> latencies;
    // Room for every sample, e.g. 32 clients × 1,000 = 32,000 entries.
    latencies.reserve(static_cast<std::size_t>(clients * kPerClient));
    int finished = 0;
    for (int c = 0; c < clients; ++c) {
      asio::co_spawn(io, health_client(port, kPerClient, latencies, finished, clients, io),
                     asio::detached);
    }
    // Only io.run() is timed into seconds, so binding and spawning are left out.
    const auto start = Clock::now();
    io.run();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    // Samples from every iteration are pooled: with 3 iterations and 8 clients the percentiles
    // come from 24,000 latencies.
    all.insert(all.end(), latencies.begin(), latencies.end());
  }
  // Sorting is needed both by percentile() and for back() to be the maximum.
  std::sort(all.begin(), all.end());
  // Guards the case where the benchmark was skipped before any run.
  if (all.empty()) return;
  // All samples divided by the run time summed over iterations.
  st.counters["requests_per_s"] = static_cast<double>(all.size()) / seconds;
  st.counters["p50_us"] = percentile(all, 0.50);
  st.counters["p90_us"] = percentile(all, 0.90);
  st.counters["p99_us"] = percentile(all, 0.99);
  st.counters["max_us"] = all.back();
}
// Three fixed iterations per client count, reported on the wall clock.
BENCHMARK(BM_HealthOverLoopback)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- each route's own work ----

struct Fixture {
  // Keys, ciphertexts and a signature are made once, through the same handler the routes are timed
  // on.
  PlaygroundState state = make_state();
  nlohmann::json bundle, mte_bundle, sealed, sealed_mte, signature;

  // Sends a JSON POST straight to handle_request, the same path BM_Route times, and parses the
  // answer body.
  nlohmann::json call(const std::string& target, const nlohmann::json& body) const {
    const Answer a = handle_request(state, Method::Post, target, "application/json", body.dump());
    return nlohmann::json::parse(a.body);
  }
  Fixture() {
    // One bundle in the default suite and one in mte-pq5, both under passphrase "pw", which later
    // requests repeat.
    bundle = call("/api/keys/generate", {{"subject", "bench@example.org"}, {"passphrase", "pw"}});
    mte_bundle =
        call("/api/keys/generate",
             {{"subject", "bench@example.org"}, {"passphrase", "pw"}, {"suite", "mte-pq5"}});
    // Signed with the bundle's own key, so decrypt_text_1KiB_signed can verify against that same
    // qpub.
    sealed = call("/api/encrypt/text", {{"plaintext", std::string(1024, 'x')},
                                        {"recipient_qpub", bundle["qpub"]},
                                        {"sign_key", bundle["qkey"]},
                                        {"sign_passphrase", "pw"}});
    // The MTE ciphertext needs the tau from the same bundle on both encrypt and decrypt.
    sealed_mte = call("/api/encrypt/text", {{"plaintext", std::string(1024, 'x')},
                                            {"recipient_qpub", mte_bundle["qpub"]},
                                            {"tau_json", mte_bundle["qtau"]},
                                            {"tau_passphrase", "pw"}});
    // A signature over the same data_b64 that the verify route checks later.
    signature = call("/api/sign",
                     {{"data_b64", "AAEC"}, {"sign_key", bundle["qkey"]}, {"passphrase", "pw"}});
  }
};

const Fixture& fixture() {
  // A function-local static, built on the first BM_Route call rather than at registration, so its
  // setup happens once for all routes and outside every timed loop.
  static const Fixture f;
  return f;
}

struct RouteCase {
  const char* name;
  Method method;
  const char* target;
  // Builds the request JSON from the fixture; nullptr marks a GET with an empty body.
  nlohmann::json (*body)(const Fixture&);
};

const RouteCase kRoutes[] = {
    {"page", Method::Get, "/", nullptr},
    {"health", Method::Get, "/health", nullptr},
    {"version", Method::Get, "/api/version", nullptr},
    {"doctor", Method::Get, "/api/doctor", nullptr},
    {"keys_generate_pq5", Method::Post, "/api/keys/generate",
     [](const Fixture&) {
       return nlohmann::json{{"subject", "a"}, {"passphrase", "pw"}};
     }},
    {"keys_generate_mte_pq5", Method::Post, "/api/keys/generate",
     [](const Fixture&) {
       return nlohmann::json{{"subject", "a"}, {"passphrase", "pw"}, {"suite", "mte-pq5"}};
     }},
    {"keys_inspect", Method::Post, "/api/keys/inspect",
     [](const Fixture& f) {
       return nlohmann::json{{"key_json", f.bundle["qkey"]}};
     }},
    {"encrypt_text_1KiB", Method::Post, "/api/encrypt/text",
     [](const Fixture& f) {
       return nlohmann::json{{"plaintext", std::string(1024, 'x')},
                             {"recipient_qpub", f.bundle["qpub"]}};
     }},
    {"encrypt_text_1KiB_signed", Method::Post, "/api/encrypt/text",
     [](const Fixture& f) {
       return nlohmann::json{{"plaintext", std::string(1024, 'x')},
                             {"recipient_qpub", f.bundle["qpub"]},
                             {"sign_key", f.bundle["qkey"]},
                             {"sign_passphrase", "pw"}};
     }},
    {"encrypt_text_1KiB_mte_pq5", Method::Post, "/api/encrypt/text",
     [](const Fixture& f) {
       return nlohmann::json{{"plaintext", std::string(1024, 'x')},
                             {"recipient_qpub", f.mte_bundle["qpub"]},
                             {"tau_json", f.mte_bundle["qtau"]},
                             {"tau_passphrase", "pw"}};
     }},
    {"decrypt_text_1KiB_signed", Method::Post, "/api/decrypt/text",
     [](const Fixture& f) {
       return nlohmann::json{{"ciphertext_b64", f.sealed["ciphertext_b64"]},
                             {"recipient_qkey", f.bundle["qkey"]},
                             {"passphrase", "pw"},
                             {"verify_sender_qpub", f.bundle["qpub"]}};
     }},
    {"decrypt_text_1KiB_mte_pq5", Method::Post, "/api/decrypt/text",
     [](const Fixture& f) {
       return nlohmann::json{{"ciphertext_b64", f.sealed_mte["ciphertext_b64"]},
                             {"recipient_qkey", f.mte_bundle["qkey"]},
                             {"passphrase", "pw"},
                             {"tau_json", f.mte_bundle["qtau"]}};
     }},
    {"container_inspect", Method::Post, "/api/container/inspect",
     [](const Fixture& f) {
       return nlohmann::json{{"container_b64", f.sealed["ciphertext_b64"]}};
     }},
    {"armor_1MiB", Method::Post, "/api/armor",
     [](const Fixture&) {
       // 1 MiB in base64 is 4 × ceil(1,048,576 / 3) = 4 × 349,526 = 1,398,104 characters.
       return nlohmann::json{{"data_b64", std::string(1398104, 'A')}, {"armor_type", "message"}};
     }},
    {"dearmor", Method::Post, "/api/dearmor",
     [](const Fixture& f) {
       return nlohmann::json{{"armored", f.sealed["ciphertext_armored"]}};
     }},
    {"sign", Method::Post, "/api/sign",
     [](const Fixture& f) {
       return nlohmann::json{
           {"data_b64", "AAEC"}, {"sign_key", f.bundle["qkey"]}, {"passphrase", "pw"}};
     }},
    {"verify", Method::Post, "/api/verify",
     [](const Fixture& f) {
       return nlohmann::json{{"data_b64", "AAEC"},
                             {"signature_b64", f.signature["signature_b64"]},
                             {"verify_qpub", f.bundle["qpub"]}};
     }},
};

void BM_Route(benchmark::State& st, const RouteCase* route) {
  const Fixture& f = fixture();
  // The body is serialised once, outside the loop, and every iteration sends the same bytes.
  const std::string body = route->body ? route->body(f).dump() : std::string();
  // A content type is sent for POST only; GET routes get none.
  const std::optional<std::string_view> type =
      route->method == Method::Post ? std::optional<std::string_view>("application/json")
                                    : std::nullopt;
  for (auto _ : st) {
    Answer a = handle_request(f.state, route->method, route->target, type, body);
    // A failure is a non-200 status or a body with the compact text "ok":false, the spacing dump()
    // produces.
    if (a.status != 200 || a.body.find("\"ok\":false") != std::string::npos) {
      st.SkipWithError(("route failed: " + a.body).c_str());
      return;
    }
    benchmark::DoNotOptimize(a.body.data());
  }
}

// Registered during static initialisation as BM_PlaygroundRoute/<name>; &r points into kRoutes,
// whose static storage keeps the pointer valid for the whole run.
[[maybe_unused]] const bool kRegistered = [] {
  for (const RouteCase& r : kRoutes) {
    benchmark::RegisterBenchmark((std::string("BM_PlaygroundRoute/") + r.name).c_str(), BM_Route,
                                 &r)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
  }
  return true;
}();

}  // namespace
