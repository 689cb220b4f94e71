#include "answer.hpp"
#include "routes.hpp"
namespace quvar::playground {
Answer api_sign(const PlaygroundState&, std::string_view) { return json_answer(error_json("not yet")); }
Answer api_verify(const PlaygroundState&, std::string_view) { return json_answer(error_json("not yet")); }
}
