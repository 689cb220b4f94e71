// The JSON reader over arbitrary bytes: no crash, every error carries a position, and a value
// that reads is written (pretty and compact) as text that reads to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quvar/format/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quvar::format::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse(text);
  if (!v.ok()) {
    if (v.error().line == 0) std::abort();
    return 0;
  }
  std::string compact = write_compact(*v);
  std::string pretty = write_pretty(*v);
  auto again = parse(compact);
  auto again_pretty = parse(pretty);
  if (!again.ok() || !again_pretty.ok()) std::abort();
  if (write_compact(*again) != compact || write_compact(*again_pretty) != compact) std::abort();
  return 0;
}
