#include "answer.hpp"
#include "routes.hpp"
namespace quvar::playground {
Answer api_encrypt_text(const PlaygroundState&, std::string_view) { return json_answer(error_json("not yet")); }
}
