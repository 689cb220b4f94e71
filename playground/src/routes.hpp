#pragma once
// The 13 handlers of the route table. The POST handlers read their own request record from the
// body and answer the reader's refusal (400, 422) without running.
#include <string_view>

#include "quvar/playground/router.hpp"

namespace quvar::playground {

Answer index_page(const PlaygroundState& state, std::string_view body);
Answer health(const PlaygroundState& state, std::string_view body);
Answer api_version(const PlaygroundState& state, std::string_view body);
Answer api_doctor(const PlaygroundState& state, std::string_view body);
Answer api_keys_generate(const PlaygroundState& state, std::string_view body);
Answer api_keys_inspect(const PlaygroundState& state, std::string_view body);
Answer api_encrypt_text(const PlaygroundState& state, std::string_view body);
Answer api_decrypt_text(const PlaygroundState& state, std::string_view body);
Answer api_container_inspect(const PlaygroundState& state, std::string_view body);
Answer api_armor(const PlaygroundState& state, std::string_view body);
Answer api_dearmor(const PlaygroundState& state, std::string_view body);
Answer api_sign(const PlaygroundState& state, std::string_view body);
Answer api_verify(const PlaygroundState& state, std::string_view body);

}  // namespace quvar::playground
