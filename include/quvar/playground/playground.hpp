#pragma once
// The local web playground: one page and a JSON API over the core and the record formats,
// served over HTTP/1.1 on the program's single io_context.
#include <utility>  // before asio: its awaitable.hpp uses std::exchange without it

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "quvar/common/app_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::playground {

// The program version the page and "/api/version" show.
std::string_view program_version();

// Built once at start-up from the command's options; never changed afterwards.
struct PlaygroundSettings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8888;
  bool open_browser = true;
  std::string theme = "gruvbox";
  // Accepted and kept; nothing reads them.
  bool allow_mock = false;
  std::uint64_t max_upload_mb = 128;
  bool readonly = false;
};

// What every handler gets: both parts shared, neither ever changed.
struct PlaygroundState {
  std::shared_ptr<const PlaygroundSettings> settings;
  std::shared_ptr<const provider::CryptoProvider> provider;
};

// The fixed request body limit; --max-upload-mb does not change it.
inline constexpr std::uint64_t kBodyLimit = 2'097'152;

// The playground's suite choice: PQ5 for an absent or unknown name.
crypto::SuiteId suite_id_or_default(std::optional<std::string_view> name);

// "{host}:{port}" as a socket address: dotted-decimal IPv4, or IPv6 in square brackets with an
// optional "%{decimal scope id}". No name is resolved. Error: "invalid socket address syntax".
Result<boost::asio::ip::tcp::endpoint, std::string> parse_socket_address(std::string_view text);
// The canonical text: "1.2.3.4:80", "[::1]:80", "[fe80::1%2]:80".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

// Starts the system's URL opener with the URL as its only argument and returns at once; the
// opener is neither waited for nor left behind as a zombie.
Result<void, std::string> launch_browser(const std::string& url);

// A listening socket on the address: address reuse, close-on-exec, non-blocking, backlog 128.
// Error: the operating system's text.
Result<boost::asio::ip::tcp::acceptor, AppError> bind_listener(
    const boost::asio::any_io_executor& executor, const boost::asio::ip::tcp::endpoint& endpoint);

// What serving allows each connection. The defaults are the program's; tests shorten the times.
struct ServeLimits {
  // Connections open at once. At the ceiling a newcomer puts out the connection that has waited
  // longest without a complete request head; when every one is busy it waits in the backlog.
  std::size_t max_connections = 64;
  // A request head, once its first byte has come, must be complete within this time.
  std::chrono::milliseconds head_timeout{10'000};
  // Silence before a request begins, and the time a body may take to arrive.
  std::chrono::milliseconds idle_timeout{60'000};
  // An answer the client has not taken within this time is dropped with its connection.
  std::chrono::milliseconds write_timeout{60'000};
};

// Accepts connections for ever, each served as a task of its own on the acceptor's executor.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, PlaygroundState state,
                                   ServeLimits limits = {});

// The playground command: start-up lines (one JSON line with `json`), browser, provider,
// listener, then serving. Completes only when start-up fails.
boost::asio::awaitable<Result<int, AppError>> run_playground(PlaygroundSettings settings,
                                                             bool json);

}  // namespace quvar::playground
