#pragma once
// The playground under test: the built program serving on a free loopback port, a small
// blocking HTTP client, and raw socket exchanges for requests no client would send.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/run_quvar.hpp"
#include "support/temp_dir.hpp"

namespace quvar::testing {

using Json = nlohmann::json;

// The loopback address of `family` with `port`, and its length.
inline socklen_t loopback_address(int family, std::uint16_t port, sockaddr_storage& ss) {
  ss = {};
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    return sizeof(sockaddr_in6);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  a->sin_family = AF_INET;
  a->sin_port = htons(port);
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof(sockaddr_in);
}

// A socket of `family` bound to a port of the kernel's choice on the loopback, and that port;
// fd -1 when the machine has no such loopback (many containers lack ::1).
struct BoundSocket {
  int fd = -1;
  std::uint16_t port = 0;
};
inline BoundSocket bind_loopback(int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_storage ss{};
  socklen_t len = loopback_address(family, 0, ss);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    ::close(fd);
    return {};
  }
  return {fd, ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&ss)->sin_port)};
}

inline bool has_loopback(int family) {
  const BoundSocket s = bind_loopback(family);
  if (s.fd >= 0) ::close(s.fd);
  return s.fd >= 0;
}

// A port nothing listens on right now (the kernel's choice for a socket bound to port 0). It
// is free only until another process takes it: PlaygroundProcess starts again on another when
// that happens.
inline std::uint16_t free_port(int family = AF_INET) {
  const BoundSocket s = bind_loopback(family);
  if (s.fd < 0)
    throw std::runtime_error("no loopback port to bind: " + std::string(std::strerror(errno)));
  ::close(s.fd);
  return s.port;
}

// Whether process `pid` holds a socket listening on TCP `port`, on any address: the socket
// inodes among its descriptors against the system's tables of listeners. A socket of another
// process on that port does not count.
inline bool listens_on(pid_t pid, std::uint16_t port) {
  namespace fs = std::filesystem;
  std::set<std::string> inodes;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code gone;
    const std::string target = fs::read_symlink(it->path(), gone).string();
    if (!gone && target.starts_with("socket:[") && target.ends_with("]"))
      inodes.insert(target.substr(8, target.size() - 9));
  }
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local remote state queues timer retransmits uid timeout inode ...
      std::istringstream row(line);
      std::string field[10];
      for (std::string& f : field) row >> f;
      const auto colon = field[1].rfind(':');
      if (field[3] == "0A" && colon != std::string::npos &&
          std::stoul(field[1].substr(colon + 1), nullptr, 16) == port && inodes.count(field[9]))
        return true;
    }
  }
  return false;
}

// Stands in PlaygroundProcess's arguments for the free port it chooses.
inline const std::string kFreePort = "{free port}";
// The PATH the server runs with unless a test gives its own.
inline const std::string kSystemPath = "/usr/local/bin:/usr/bin:/bin";

// `quvar playground ...` running in the background.
class PlaygroundProcess {
 public:
  struct Options {
    std::vector<std::string> args;   // after "playground"; kFreePort for a free port
    std::string path = kSystemPath;  // the program's PATH (a fake URL opener, or none)
    bool wait_listening = true;      // until it prints its listening line and listens
    int family = AF_INET;            // of the loopback the free port is chosen on
  };

  explicit PlaygroundProcess(Options opts) : opts_(std::move(opts)) { start(); }
  ~PlaygroundProcess() { stop(); }
  PlaygroundProcess(const PlaygroundProcess&) = delete;
  PlaygroundProcess& operator=(const PlaygroundProcess&) = delete;

  pid_t pid() const { return child_->pid(); }
  // The port that stood for kFreePort.
  std::uint16_t port() const { return port_; }
  std::string out() const { return child_->output().out; }
  std::string err() const { return child_->output().err; }
  // The exit status once the program ended by itself within `timeout`, else none.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    return child_->wait_exit(timeout);
  }
  bool running() { return child_->running(); }

  void stop() { child_->stop(); }

 private:
  void start() {
    // The port was free when the kernel chose it, but another process may take it before the
    // server binds it; the server then ends saying so, and starts again on another.
    for (int attempt = 1;; ++attempt) {
      port_ = free_port(opts_.family);
      std::vector<std::string> args = {"playground"};
      for (const std::string& a : opts_.args)
        args.push_back(a == kFreePort ? std::to_string(port_) : a);
      child_ = std::make_unique<Child>(
          quvar_binary(), args,
          ChildOptions{.env = {{"PATH", opts_.path}}, .stdin_from = Stdin::Null});
      if (!opts_.wait_listening) return;

      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (running() && std::chrono::steady_clock::now() < deadline) {
        if (err().find("listening on http://") != std::string::npos && listens_on(pid(), port_))
          return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (running()) throw std::runtime_error("the playground did not start listening: " + err());
      if (attempt < 20 && err().find("Address already in use") != std::string::npos) continue;
      throw std::runtime_error("the playground ended early: " + err());
    }
  }

  Options opts_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Child> child_;
};

// One HTTP answer as the client saw it; header names in lower case.
struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;

  Json json() const { return Json::parse(body); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A connection to the server on the loopback: raw bytes out, HTTP answers in. Every read has
// a deadline, so a server that says nothing fails the test instead of hanging it.
class Connection {
 public:
  // A receive buffer of `receive_buffer` bytes (0: the system's) keeps what the client does not
  // read from piling up on its side.
  explicit Connection(std::uint16_t port, bool v6 = false, int receive_buffer = 0) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_storage address{};
    const socklen_t length = loopback_address(v6 ? AF_INET6 : AF_INET, port, address);
    const int rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), length);
    if (rc != 0) throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False when the server closed the connection (or reset it) before everything was sent.
  bool send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

  // Like send, but gives up when the server has taken nothing for `timeout`.
  bool send_within(const std::string& bytes, std::chrono::milliseconds timeout) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || (p.revents & POLLOUT) == 0)
        return false;
      const ssize_t n =
          ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Sends `head`, then `filler` over and over, until the server answers, closes, or `limit`
  // bytes have gone out; reading as it goes, as a client would. The answer, if one came.
  std::optional<HttpReply> send_until_answered(const std::string& head, const std::string& filler,
                                               std::size_t limit,
                                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string pending = head;
    std::size_t sent = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto reply = take_reply()) return reply;
      pollfd p{fd_, static_cast<short>(POLLIN | (sent < limit ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, 100) < 0) return std::nullopt;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        char tmp[65536];
        const ssize_t n = ::recv(fd_, tmp, sizeof tmp, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return take_reply();
        if (n > 0) buf_.append(tmp, static_cast<std::size_t>(n));
      } else if ((p.revents & POLLOUT) && sent < limit) {
        if (pending.empty()) pending = filler;
        const ssize_t n = ::send(fd_, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) return read_reply(std::chrono::seconds(5));
        if (n > 0) {
          pending.erase(0, static_cast<std::size_t>(n));
          sent += static_cast<std::size_t>(n);
        }
      }
    }
    return std::nullopt;
  }

  // Whether the server has ended the connection (closed or reset it), without reading what it
  // sent before; waits up to `timeout`.
  bool ended_by_server(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 &&
           (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // The next answer, or none when the connection ends (or stays silent) first.
  std::optional<HttpReply> read_reply(
      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto reply = take_reply()) return reply;
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Whether the server closed the connection within the time (after any pending answer).
  bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char tmp[4096];
      const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return true;
    }
  }

 private:
  // The first answer in what has come so far, once all of it is there.
  std::optional<HttpReply> take_reply() {
    const std::size_t head_end = buf_.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    HttpReply reply;
    const std::string head = buf_.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    reply.status = std::stoi(status_line.substr(9, 3));
    while (line_end != std::string::npos && line_end < head.size()) {
      const std::size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(
          line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      const auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers[name] = value;
      line_end = next;
    }
    const std::size_t length =
        std::stoul(reply.header("content-length").empty() ? "0" : reply.header("content-length"));
    if (buf_.size() < head_end + 4 + length) return std::nullopt;
    reply.body = buf_.substr(head_end + 4, length);
    buf_.erase(0, head_end + 4 + length);
    return reply;
  }

  bool fill(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char tmp[65536];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buf_;
};

inline std::string http_request(const std::string& method, const std::string& target,
                                const std::string& body,
                                const std::optional<std::string>& content_type,
                                const std::string& extra_headers = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (content_type) r += "Content-Type: " + *content_type + "\r\n";
  if (method == "POST" || !body.empty())
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += extra_headers + "\r\n" + body;
  return r;
}

// One request on a fresh connection.
inline HttpReply exchange(std::uint16_t port, const std::string& method, const std::string& target,
                          const std::string& body = "",
                          const std::optional<std::string>& content_type = std::nullopt) {
  Connection c(port);
  if (!c.send(http_request(method, target, body, content_type)))
    throw std::runtime_error("send failed");
  auto reply = c.read_reply();
  if (!reply) throw std::runtime_error("no answer to " + method + " " + target);
  return *reply;
}

inline HttpReply get(std::uint16_t port, const std::string& target) {
  return exchange(port, "GET", target);
}

inline Json post(std::uint16_t port, const std::string& target, const Json& body) {
  const HttpReply r = exchange(port, "POST", target, body.dump(), "application/json");
  if (r.status != 200)
    throw std::runtime_error("status " + std::to_string(r.status) + ": " + r.body);
  return r.json();
}

// A test suite sharing one server: started before the suite's first test, stopped after its
// last.
class SharedPlaygroundServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PlaygroundProcess({{"--no-open", "--port", kFreePort}});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::uint16_t port() { return server_->port(); }

 private:
  static inline PlaygroundProcess* server_ = nullptr;
};

}  // namespace quvar::testing
