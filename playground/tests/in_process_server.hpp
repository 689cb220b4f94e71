#pragma once
// serve() on a loopback port of its own, its io_context run by one thread beside the test's
// (the program itself never starts a thread), for the lifetime of the object.
#include <utility>  // before asio: its awaitable.hpp uses std::exchange without it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>

#include "quvar/playground/playground.hpp"

namespace quvar::testing {

using playground::PlaygroundSettings;
using playground::PlaygroundState;
using playground::ServeLimits;

class InProcessServer {
 public:
  explicit InProcessServer(std::shared_ptr<const provider::CryptoProvider> provider,
                           ServeLimits limits = {}) {
    auto acceptor = playground::bind_listener(io_.get_executor(),
                                             *playground::parse_socket_address("127.0.0.1:0"));
    if (!acceptor) throw std::runtime_error(acceptor.error().message);
    port_ = acceptor->local_endpoint().port();
    PlaygroundState state{std::make_shared<const PlaygroundSettings>(), std::move(provider)};
    boost::asio::co_spawn(io_, playground::serve(std::move(acceptor).value(), std::move(state), limits),
                          boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;
  ~InProcessServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  boost::asio::io_context io_{1};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace quvar::testing
