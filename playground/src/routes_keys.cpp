#include "answer.hpp"
#include "routes.hpp"
namespace quvar::playground {
Answer api_keys_generate(const PlaygroundState&, std::string_view) { return json_answer(error_json("not yet")); }
Answer api_keys_inspect(const PlaygroundState&, std::string_view) { return json_answer(error_json("not yet")); }
}
