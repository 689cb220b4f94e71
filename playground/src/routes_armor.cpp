#include "answer.hpp"
#include "routes.hpp"
namespace quvar::playground {
Answer api_armor(const PlaygroundState&, std::string_view) { return json_answer(error_json("not yet")); }
Answer api_dearmor(const PlaygroundState&, std::string_view) { return json_answer(error_json("not yet")); }
Answer api_container_inspect(const PlaygroundState&, std::string_view) { return json_answer(error_json("not yet")); }
}
