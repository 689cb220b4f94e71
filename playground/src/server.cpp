// Start-up and serving: one acceptor, one task per connection, all on the program's single
// io_context.
#include <utility>  // before asio: its awaitable.hpp uses std::exchange without it

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/range/iterator_range.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quvar/common/io_error.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/common/terminal_text.hpp"
#include "quvar/format/json.hpp"
#include "quvar/playground/playground.hpp"
#include "quvar/playground/router.hpp"

namespace quvar::playground {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A request head larger than this is refused, and the bytes of a body that are not data (its
// chunk-size lines with their extensions, its trailer) count towards it as well; the page never
// sends more than a few hundred bytes of headers.
constexpr std::size_t kHeaderLimit = 16 * 1024;
// What one read from a connection may bring.
constexpr std::size_t kReadSize = 64 * 1024;

using Clock = std::chrono::steady_clock;

void write_out(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// IPv4 in dotted-decimal form: four decimal numbers up to 255, no leading zeros.
bool parse_ipv4(std::string_view text, asio::ip::address_v4::bytes_type& out) {
  std::size_t part = 0;
  while (part < 4) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return false;
    out[part++] = static_cast<unsigned char>(value);
    text.remove_prefix(digits);
    if (part < 4) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
  }
  return text.empty();
}

bool parse_decimal(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  if (text.empty() || text.size() > 10) return false;
  out = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return out <= max;
}

// The server's own answers and the handlers' answers get the same treatment on the way out.
http::response<http::string_body> to_response(Answer answer, unsigned version, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
  if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
  if (!answer.allow.empty()) res.set(http::field::allow, answer.allow);
  for (const CommonHeader& h : kCommonHeaders) {
    const boost::beast::string_view name(h.name.data(), h.name.size());
    if (res.find(name) == res.end())
      res.set(name, boost::beast::string_view(h.value.data(), h.value.size()));
  }
  res.body() = std::move(answer.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  return res;
}

Method method_of(http::verb verb) {
  switch (verb) {
    case http::verb::get:
      return Method::Get;
    case http::verb::post:
      return Method::Post;
    default:
      return Method::Other;
  }
}

bool connection_gone(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == beast::error::timeout || ec == asio::error::operation_aborted ||
         ec == asio::error::bad_descriptor || ec == http::error::partial_message;
}

// A body whose coding the server cannot undo could only be misread: apart from none at all, the
// one transfer coding taken is a single "chunked", in whatever case.
bool transfer_coding_supported(const http::fields& head) {
  std::size_t codings = 0;
  bool chunked = false;
  for (const auto& field :
       boost::make_iterator_range(head.equal_range(http::field::transfer_encoding))) {
    std::string_view list(field.value().data(), field.value().size());
    while (!list.empty()) {
      const auto comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
        coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
        coding.remove_suffix(1);
      if (coding.empty()) continue;  // an empty list element counts for nothing
      ++codings;
      chunked = beast::iequals(beast::string_view(coding.data(), coding.size()), "chunked");
    }
  }
  return head.find(http::field::transfer_encoding) == head.end() || (codings == 1 && chunked);
}

// The bytes of a chunked body that are not data, from one step of the parser or held back for
// the next: a chunk-size line with its extensions, or after the last chunk's line (a size of
// zeros) the trailer. The two bytes that end the previous chunk's data are neither.
struct Framing {
  std::size_t line = 0;
  std::size_t trailer = 0;
};

Framing framing_of(std::string_view bytes) {
  if (bytes.substr(0, 2) == "\r\n") bytes.remove_prefix(2);
  const auto eol = bytes.find("\r\n");
  if (eol == std::string_view::npos) return Framing{bytes.size(), 0};
  const std::string_view line = bytes.substr(0, eol);
  const std::string_view size = line.substr(0, line.find_first_not_of("0123456789abcdefABCDEF"));
  if (size.empty() || size.find_first_not_of('0') != std::string_view::npos)
    return Framing{bytes.size(), 0};
  return Framing{eol + 2, bytes.size() - eol - 2};
}

// Where the bytes of a request that are not body data outgrew the head limit.
enum class Overflow : std::uint8_t { None, ChunkLines, Trailer };

// Reads the rest of a request as http::async_read would, with one bound more: the head, the
// chunk-size lines with their extensions and the trailer stay within kHeaderLimit together. The
// parser holds an unfinished line or trailer in the buffer until it ends, so without the bound
// an endless one would grow the buffer without limit.
asio::awaitable<Overflow> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                    http::request_parser<http::string_body>& parser,
                                    std::size_t head_bytes, boost::system::error_code& ec) {
  std::size_t lines = head_bytes;  // the head counts with the lines
  std::size_t trailer = 0;
  const auto overflow = [&](Framing more) {
    if (lines + more.line > kHeaderLimit) return Overflow::ChunkLines;
    if (lines + more.line + trailer + more.trailer > kHeaderLimit) return Overflow::Trailer;
    return Overflow::None;
  };
  // One step at a time (a chunk-size line, a piece of data, or the last line with the trailer),
  // so that each step's bytes are known for what they are.
  parser.eager(false);
  for (;;) {
    while (buffer.size() != 0 && !parser.is_done()) {
      const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
      const std::size_t data_before = parser.get().body().size();
      const std::size_t used = parser.put(buffer.data(), ec);
      const std::size_t data = parser.get().body().size() - data_before;
      if (used > data) {
        const Framing step = framing_of(bytes.substr(0, used));
        lines += step.line;
        trailer += step.trailer;
      }
      buffer.consume(used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) co_return Overflow::None;
      if (const Overflow over = overflow({}); over != Overflow::None) co_return over;
    }
    if (parser.is_done()) co_return Overflow::None;
    const std::string_view held(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (const Overflow over = overflow(framing_of(held)); over != Overflow::None) co_return over;
    const std::size_t n = co_await stream.async_read_some(
        buffer.prepare(kReadSize), asio::redirect_error(asio::use_awaitable, ec));
    buffer.commit(n);
    if (ec == asio::error::eof) ec = http::error::partial_message;
    if (ec) co_return Overflow::None;
  }
}

// One accepted connection, listed while it is open.
class ConnectionTable;
struct OpenConnection {
  OpenConnection(tcp::socket socket, std::shared_ptr<ConnectionTable> table);
  ~OpenConnection();
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

  // Since when it has waited for a request head; none while a request or its answer is in hand.
  void waiting_for_head() { waiting_since = Clock::now(); }
  void busy() { waiting_since.reset(); }

  beast::tcp_stream stream;
  std::optional<Clock::time_point> waiting_since;
  std::shared_ptr<ConnectionTable> table;
};

// The open connections of one serving loop. Shared with each connection's task, which may end
// after the loop.
class ConnectionTable {
 public:
  std::size_t size() const { return open_.size(); }
  void add(OpenConnection* c) { open_.push_back(c); }
  void remove(OpenConnection* c) { std::erase(open_, c); }

  // Closes the connection that has waited longest without a complete request head, so idle
  // sockets cannot lock a user out. False when every connection is busy.
  bool evict_longest_waiting() {
    OpenConnection* oldest = nullptr;
    for (OpenConnection* c : open_) {
      if (c->waiting_since && (oldest == nullptr || *c->waiting_since < *oldest->waiting_since))
        oldest = c;
    }
    if (oldest == nullptr) return false;
    // Its task wakes with the read aborted and ends; the descriptor is free at once.
    oldest->stream.close();
    remove(oldest);
    return true;
  }

 private:
  std::vector<OpenConnection*> open_;
};

OpenConnection::OpenConnection(tcp::socket socket, std::shared_ptr<ConnectionTable> t)
    : stream(std::move(socket)), waiting_since(Clock::now()), table(std::move(t)) {
  table->add(this);
}

OpenConnection::~OpenConnection() { table->remove(this); }

// Answers may hold plaintexts; they are wiped once sent. One the client does not take in time is
// dropped, and its connection closed with it.
asio::awaitable<void> send(beast::tcp_stream& stream, http::response<http::string_body> res,
                           const ServeLimits& limits, boost::system::error_code& ec) {
  stream.expires_after(limits.write_timeout);
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  wipe_container(res.body());
}

// The read buffer keeps the raw bytes of past requests, passphrases included. Once everything
// in it has been taken, its whole storage is overwritten.
void wipe_consumed(beast::flat_buffer& buffer) {
  if (buffer.size() != 0 || buffer.capacity() == 0) return;
  const auto storage = buffer.prepare(buffer.capacity());
  secure_wipe(storage.data(), storage.size());
}

// Closing while the client is still sending would reset the connection and could destroy the
// answer before the client reads it: stop sending, then take (and drop) what still comes, for a
// bounded time and amount.
asio::awaitable<void> linger(beast::tcp_stream& stream) {
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(std::chrono::seconds(2));
  std::array<char, 16384> sink;
  std::size_t drained = 0;
  while (drained < 4 * kBodyLimit) {
    drained += co_await stream.async_read_some(asio::buffer(sink),
                                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
}

// One connection: requests one after another until the client closes it or a request leaves
// the stream unreadable.
asio::awaitable<void> serve_connection(OpenConnection& connection, PlaygroundState state,
                                       ServeLimits limits) {
  beast::tcp_stream& stream = connection.stream;
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    // Between requests a connection may stay silent for the idle time; once a request has begun,
    // its head must follow within the head time, so a head sent a byte at a time holds nothing
    // for long.
    if (buffer.size() == 0) {
      stream.expires_after(limits.idle_timeout);
      const std::size_t n = co_await stream.async_read_some(
          buffer.prepare(kReadSize), asio::redirect_error(asio::use_awaitable, ec));
      buffer.commit(n);
      if (ec) break;
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The length is judged after routing, so that 404, 405 and 415 come before 413.
    // (No optional-less form: an empty limit compares below every length here.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    stream.expires_after(limits.head_timeout);
    const std::size_t head_bytes = co_await http::async_read_header(
        stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    connection.busy();
    if (ec) {
      if (connection_gone(ec)) break;
      Answer answer;
      if (ec == http::error::header_limit) {
        answer = head_too_large();
      } else if (ec == http::error::bad_transfer_encoding &&
                 parser.get().find(http::field::content_length) == parser.get().end()) {
        answer = unsupported_transfer_coding();  // a second field after "chunked"
      } else {
        answer = unreadable_request(ec.message());
      }
      co_await send(stream, to_response(std::move(answer), 11, false), limits, ec);
      break;
    }

    const auto& head = parser.get();
    const unsigned version = head.version();
    bool keep_alive = head.keep_alive();
    if (!transfer_coding_supported(head)) {
      // The body cannot be told from what follows it.
      co_await send(stream, to_response(unsupported_transfer_coding(), version, false), limits, ec);
      break;
    }
    std::optional<std::string_view> content_type;
    if (auto it = head.find(http::field::content_type); it != head.end()) {
      content_type = std::string_view(it->value().data(), it->value().size());
    }
    const std::string_view target(head.target().data(), head.target().size());
    const Admission admission = admit(
        RequestHead{method_of(head.method()), target, content_type,
                    parser.content_length() ? std::optional<std::uint64_t>(*parser.content_length())
                                            : std::nullopt});
    Answer answer;
    if (admission.refusal) {
      answer = *admission.refusal;
      // An unread body would be taken for the next request.
      if (!parser.is_done()) keep_alive = false;
    } else {
      parser.body_limit(kBodyLimit);
      Overflow overflow = Overflow::None;
      if (!parser.is_done()) {
        // A client that waits for leave to send its body gets it once the head is admitted.
        if (beast::iequals(head[http::field::expect], "100-continue")) {
          http::response<http::empty_body> go_on{http::status::continue_, version};
          stream.expires_after(limits.write_timeout);
          co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
        }
        stream.expires_after(limits.idle_timeout);
        overflow = co_await read_body(stream, buffer, parser, head_bytes, ec);
      }
      if (overflow != Overflow::None) {
        answer = overflow == Overflow::Trailer
                     ? head_too_large()
                     : unreadable_request("the chunk-size lines exceed the head limit of " +
                                          std::to_string(kHeaderLimit) + " bytes");
        keep_alive = false;
      } else if (ec == http::error::body_limit) {
        answer = body_too_large();
        keep_alive = false;
      } else if (ec) {
        if (connection_gone(ec)) {
          wipe_container(parser.get().body());
          break;
        }
        answer = unreadable_request(ec.message());
        keep_alive = false;
      } else {
        std::string body = std::move(parser.get().body());
        answer = respond(state, *admission.route, body);
      }
    }
    wipe_container(parser.get().body());
    wipe_consumed(buffer);
    co_await send(stream, to_response(std::move(answer), version, keep_alive), limits, ec);
    if (ec || !keep_alive) break;
    connection.waiting_for_head();
  }
  connection.busy();
  buffer.consume(buffer.size());
  wipe_consumed(buffer);
  co_await linger(stream);
}

}  // namespace

crypto::SuiteId suite_id_or_default(std::optional<std::string_view> name) {
  if (!name) return crypto::SuiteId::PQ5;
  // parse_suite_name knows the four display names in any case, and the forms without hyphen.
  return crypto::parse_suite_name(*name).value_or(crypto::SuiteId::PQ5);
}

Result<tcp::endpoint, std::string> parse_socket_address(std::string_view text) {
  const std::string invalid = "invalid socket address syntax";
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return Err{invalid};
  std::uint64_t port = 0;
  if (!parse_decimal(text.substr(colon + 1), 65535, port)) return Err{invalid};
  const std::string_view host = text.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return Err{invalid};
    std::string_view inner = host.substr(1, host.size() - 2);
    std::uint64_t scope = 0;
    if (const auto percent = inner.find('%'); percent != std::string_view::npos) {
      if (!parse_decimal(inner.substr(percent + 1), 0xFFFFFFFFu, scope)) return Err{invalid};
      inner = inner.substr(0, percent);
    }
    in6_addr raw{};
    const std::string inner_text(inner);
    if (inner_text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos ||
        ::inet_pton(AF_INET6, inner_text.c_str(), &raw) != 1)
      return Err{invalid};
    asio::ip::address_v6::bytes_type bytes{};
    std::copy(std::begin(raw.s6_addr), std::end(raw.s6_addr), bytes.begin());
    return tcp::endpoint(asio::ip::address_v6(bytes, static_cast<unsigned long>(scope)),
                         static_cast<unsigned short>(port));
  }
  asio::ip::address_v4::bytes_type bytes{};
  if (!parse_ipv4(host, bytes)) return Err{invalid};
  return tcp::endpoint(asio::ip::address_v4(bytes), static_cast<unsigned short>(port));
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v4()) return address.to_v4().to_string() + ":" + port;
  const auto v6 = address.to_v6();
  // The scope is shown by number, never by an interface name.
  const auto bytes = v6.to_bytes();
  std::string text = asio::ip::address_v6(bytes).to_string();
  if (v6.scope_id() != 0) text += "%" + std::to_string(v6.scope_id());
  return "[" + text + "]:" + port;
}

Result<tcp::acceptor, AppError> bind_listener(const asio::any_io_executor& executor,
                                              const tcp::endpoint& endpoint) {
  const int family = endpoint.address().is_v6() ? AF_INET6 : AF_INET;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Err{AppError(IoError::last().message())};
  auto fail = [fd]() {
    const int err = errno;
    ::close(fd);
    return Err{AppError(IoError::from_errno(err).message())};
  };
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail();
  if (::bind(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) return fail();
  if (::listen(fd, 128) != 0) return fail();
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.assign(family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return Err{AppError(ec.message())};
  }
  return acceptor;
}

asio::awaitable<void> serve(tcp::acceptor acceptor, PlaygroundState state, ServeLimits limits) {
  const auto executor = co_await asio::this_coro::executor;
  const auto table = std::make_shared<ConnectionTable>();
  // Out of descriptors, or no connection to put out: let connections close, then try again.
  const auto pause = [&executor]() -> asio::awaitable<void> {
    boost::system::error_code ignored;
    asio::steady_timer timer(executor, std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  };
  for (;;) {
    boost::system::error_code ec;
    if (table->size() >= limits.max_connections) {
      // Room is made only for a client that is there. When every connection is busy with a
      // request or its answer (each bounded in time), the client waits in the listen backlog.
      co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec || !table->evict_longest_waiting()) {
        co_await pause();
        continue;
      }
    }
    tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      co_await pause();
      continue;
    }
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    asio::co_spawn(
        executor,
        [connection = std::make_unique<OpenConnection>(std::move(socket), table), state,
         limits]() mutable -> asio::awaitable<void> {
          try {
            co_await serve_connection(*connection, std::move(state), limits);
          } catch (const std::exception&) {
            // The connection is dropped; the server goes on.
          }
        },
        asio::detached);
  }
}

asio::awaitable<Result<int, AppError>> run_playground(PlaygroundSettings given, bool json) {
  if (given.host != "127.0.0.1" && given.host != "localhost") {
    // The host is shown before it is parsed: escaped, so it cannot act on the terminal.
    write_out(stderr, "WARNING: Playground bound to " + escape_control(given.host) +
                          ", not localhost only!\n");
    write_out(stderr,
              "This exposes the playground to the network. Use only in trusted environments.\n");
  }
  auto settings = std::make_shared<const PlaygroundSettings>(std::move(given));

  const std::string port = std::to_string(settings->port);
  if (json) {
    write_out(stdout, "{\"host\":" + format::json::quote(settings->host) + ",\"port\":" + port +
                          ",\"status\":\"starting\",\"url\":" +
                          format::json::quote("http://" + settings->host + ":" + port) + "}\n");
  } else {
    write_out(stdout, "Launching QuvAr Playground at http://" + escape_control(settings->host) +
                          ":" + port + "\n");
    write_out(stdout, "Press Ctrl+C to stop.\n");
  }

  auto endpoint = parse_socket_address(settings->host + ":" + port);
  if (!endpoint) co_return Err{AppError("invalid address: " + endpoint.error())};
  const std::string address = endpoint_text(*endpoint);
  write_out(stderr, "QuvAr Playground listening on http://" + address + "\n");

  if (settings->open_browser) {
    // A browser that cannot be started is no reason to stop serving.
    (void)launch_browser("http://" + address);
  }

  auto provider = provider::select_provider();
  if (!provider) {
    co_return Err{AppError("PQC provider unavailable: " + provider.error().message())};
  }
  PlaygroundState state{std::move(settings), std::shared_ptr<const provider::CryptoProvider>(
                                                 std::move(provider).value())};

  const auto executor = co_await asio::this_coro::executor;
  auto acceptor = bind_listener(executor, *endpoint);
  if (!acceptor) co_return Err{std::move(acceptor).error()};
  co_await serve(std::move(acceptor).value(), std::move(state));
  co_return 0;
}

}  // namespace quvar::playground
