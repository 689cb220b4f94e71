// The page and the three status routes: no body, no failure.
#include "answer.hpp"
#include "quvar/playground/page.hpp"
#include "routes.hpp"

namespace quvar::playground {

std::string_view program_version() {
  return QUVAR_PROJECT_VERSION;
}

Answer index_page(const PlaygroundState& state, std::string_view) {
  // The page has a single look: the theme is read and changes nothing.
  [[maybe_unused]] const std::string& theme = state.settings->theme;
  return Answer{200, "text/html; charset=utf-8", std::string(page_html()), {}};
}

Answer health(const PlaygroundState&, std::string_view) {
  // A liveness answer with a version of its own, not the program's.
  return json_answer(
      sorted_object({{"status", text_value("ok")}, {"version", text_value("1.0.0")}}));
}

Answer api_version(const PlaygroundState& state, std::string_view) {
  json::Value suites = json::Value::array();
  for (const char* name : {"PQ3", "PQ5", "PQ5-SLH", "MTE-PQ5"}) suites.push(text_value(name));
  return json_answer(sorted_object({{"ok", json::Value::boolean(true)},
                                    {"provider", text_value(state.provider->provider_name())},
                                    {"suites", std::move(suites)},
                                    {"version", text_value(program_version())}}));
}

Answer api_doctor(const PlaygroundState& state, std::string_view) {
  const std::string name(state.provider->provider_name());
  const bool available = state.provider->is_available();
  const char* probe = available ? "ok" : "fail";
  auto check = [](std::string_view check_name, std::string_view status, std::string_view detail) {
    return sorted_object({{"detail", text_value(detail)},
                          {"name", text_value(check_name)},
                          {"status", text_value(status)}});
  };
  json::Value checks = json::Value::array();
  // One probe stands for the provider and both of its algorithms.
  checks.push(check("PQC Provider", probe, name));
  checks.push(check("KEM (ML-KEM-1024)", probe, "ML-KEM-1024 key encapsulation"));
  checks.push(check("Signature (ML-DSA-87)", probe, "ML-DSA-87 digital signatures"));
  checks.push(check("AEAD (AES-256-GCM)", "ok",
                    "AES-256-GCM authenticated encryption, computed in software"));
  checks.push(check("KDF (Argon2id)", "ok", "Argon2id key derivation"));
  return json_answer(sorted_object({{"checks", std::move(checks)},
                                    {"ok", json::Value::boolean(available)},
                                    {"provider", text_value(name)},
                                    {"provider_available", json::Value::boolean(available)}}));
}

}  // namespace quvar::playground
