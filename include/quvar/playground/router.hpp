#pragma once
// The route table and the handling of one request, apart from the network: the server reads a
// request's head, asks `admit`, reads the body only when admitted, then asks `respond`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quvar/playground/playground.hpp"

namespace quvar::playground {

enum class Method : std::uint8_t { Get, Post, Other };

// One answer of the router, before the common headers are added.
struct Answer {
  unsigned status = 200;
  std::string content_type;  // empty: no body type (404)
  std::string body;
  std::string allow;  // the Allow header of a 405
};

struct Route;

struct RequestHead {
  Method method = Method::Other;
  std::string_view target;
  std::optional<std::string_view> content_type;
  std::optional<std::uint64_t> content_length;  // none: unknown (chunked) or absent
};

// A route that may run, or the refusal to send instead (404, 405, 415, 413).
struct Admission {
  const Route* route = nullptr;
  std::optional<Answer> refusal;
};

Admission admit(const RequestHead& head);
// Runs the route on the body (refusing it with 400 or 422 first); the body is wiped afterwards,
// since it may hold passphrases.
Answer respond(const PlaygroundState& state, const Route& route, std::string& body);

// The server's own refusals while reading: a body over the limit (413), a request or body that
// cannot be read (400), a head (or trailer) over the header limit (431), a transfer coding other
// than a single "chunked" (501).
Answer body_too_large();
Answer unreadable_request(std::string_view why);
Answer head_too_large();
Answer unsupported_transfer_coding();

// Both steps at once, for callers without a network (benchmarks).
Answer handle_request(const PlaygroundState& state, Method method, std::string_view target,
                      std::optional<std::string_view> content_type, std::string body);

// The four headers every answer carries, in the order they are added.
struct CommonHeader {
  std::string_view name;
  std::string_view value;
};
inline constexpr CommonHeader kCommonHeaders[] = {
    {"cache-control", "no-store"},
    {"x-frame-options", "SAMEORIGIN"},
    {"x-content-type-options", "nosniff"},
    {"content-security-policy",
     "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'"},
};

}  // namespace quvar::playground
