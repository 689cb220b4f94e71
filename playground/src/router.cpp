/*
 * Maps a request to one of the route handlers and refuses what no handler should see. admit looks
 * up the target's path in the table, then checks in turn the method (404, or 405 with an Allow
 * value), the JSON content type for POST routes (415) and the declared body length (413).
 * handle_request runs admit on a complete request, and respond then calls the admitted handler.
 * The body is wiped whether the request is refused or answered.
 */
#include "quvar/playground/router.hpp"

#include <cctype>

#include "answer.hpp"
#include "quvar/common/secret.hpp"
#include "routes.hpp"

namespace quvar::playground {

// A table row; its handler runs only after method, path, media type and length have passed admit.
struct Route {
  Method method;
  std::string_view path;
  Answer (*run)(const PlaygroundState&, std::string_view body);
};

namespace {

// Registration order; paths match exactly.
constexpr Route kRoutes[] = {
    {Method::Get, "/", index_page},
    {Method::Get, "/health", health},
    {Method::Get, "/api/version", api_version},
    {Method::Get, "/api/doctor", api_doctor},
    {Method::Post, "/api/keys/generate", api_keys_generate},
    {Method::Post, "/api/keys/inspect", api_keys_inspect},
    {Method::Post, "/api/encrypt/text", api_encrypt_text},
    {Method::Post, "/api/decrypt/text", api_decrypt_text},
    {Method::Post, "/api/container/inspect", api_container_inspect},
    {Method::Post, "/api/armor", api_armor},
    {Method::Post, "/api/dearmor", api_dearmor},
    {Method::Post, "/api/sign", api_sign},
    {Method::Post, "/api/verify", api_verify},
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// application/json, or any media type ending in +json; parameters allowed.
bool is_json_media_type(std::string_view content_type) {
  const std::string_view media = trim_ows(content_type.substr(0, content_type.find(';')));
  if (iequals(media, "application/json")) return true;
  const auto slash = media.find('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  // The type before the slash and the subtype before "+json" must both be non-empty:
  // "application/ld+json" passes, while "/+json" and "a/+json" fail.
  return media.size() > slash + 1 + 5 && iequals(media.substr(media.size() - 5), "+json");
}

// The path of a request target: origin form as it is, absolute form ("http://host:port/path")
// by its path, an empty path being "/"; the query text is left out, since no route reads it.
std::string_view target_path(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() || !iequals(target.substr(0, scheme.size()), scheme))
      continue;
    const std::string_view rest = target.substr(scheme.size());
    const auto path = rest.find_first_of("/?");
    if (path == std::string_view::npos || rest[path] == '?') return "/";
    target = rest.substr(path);
    break;
  }
  return target.substr(0, target.find('?'));
}

std::string_view method_name(Method m) {
  return m == Method::Get ? "GET" : "POST";
}

}  // namespace

Answer body_too_large() {
  return refusal(413, "Request body too large: the limit is 2097152 bytes.");
}

Answer unreadable_request(std::string_view why) {
  return refusal(400, "The request could not be read: " + std::string(why) + ".");
}

Answer head_too_large() {
  return refusal(431, "Request header fields too large.");
}

Answer unsupported_transfer_coding() {
  return refusal(501, "Transfer coding not implemented: only a single \"chunked\" is supported.");
}

Admission admit(const RequestHead& head) {
  const std::string_view path = target_path(head.target);
  const Route* known = nullptr;
  for (const Route& route : kRoutes) {
    if (route.path != path) continue;
    if (route.method == head.method) {
      known = &route;
      break;
    }
    // A row with the right path but the other method is kept as a fallback, so such a path gets
    // 405 instead of 404.
    if (known == nullptr) known = &route;
  }
  // The 404 answer has an empty content type and an empty text.
  if (known == nullptr) return Admission{nullptr, Answer{404, {}, {}, {}}};
  if (known->method != head.method) {
    Answer answer = refusal(405, "Method not allowed: " + std::string(path) + " answers only " +
                                     std::string(method_name(known->method)) + ".");
    answer.allow = method_name(known->method);
    return Admission{nullptr, std::move(answer)};
  }
  if (known->method == Method::Post) {
    if (!head.content_type || !is_json_media_type(*head.content_type)) {
      return Admission{nullptr, refusal(415,
                                        "Unsupported media type: send the request body as "
                                        "JSON with \"Content-Type: application/json\".")};
    }
  }
  // A body is read before the answer even where no route uses it, so the limit holds for all.
  if (head.content_length && *head.content_length > kBodyLimit) {
    // Only a declared length is checked here; a head without one passes this step.
    return Admission{nullptr, body_too_large()};
  }
  return Admission{known, std::nullopt};
}

Answer respond(const PlaygroundState& state, const Route& route, std::string& body) {
  Answer answer = route.run(state, body);
  // The body is wiped after the handler returns, whatever the handler answered.
  wipe_container(body);
  return answer;
}

Answer handle_request(const PlaygroundState& state, Method method, std::string_view target,
                      std::optional<std::string_view> content_type, std::string body) {
  // The length checked here is the size of the body already received, so a body over kBodyLimit
  // gets 413 here too.
  const Admission admission =
      admit(RequestHead{method, target, content_type, static_cast<std::uint64_t>(body.size())});
  if (admission.refusal) {
    wipe_container(body);
    return *admission.refusal;
  }
  return respond(state, *admission.route, body);
}

}  // namespace quvar::playground
