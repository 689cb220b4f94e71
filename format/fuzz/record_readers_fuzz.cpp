// Every record reader over arbitrary text: none may crash, every refusal carries a position,
// nothing reads that is not well-formed JSON, and whatever reads must write back to text that
// reads as the same record and writes the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quvar/format/certificate.hpp"
#include "quvar/format/json.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/signature.hpp"
#include "quvar/format/tau_file.hpp"

namespace {

template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  auto first = read(text);
  if (!first.ok()) {
    if (first.error().line == 0) std::abort();
    return;
  }
  if (!quvar::format::json::parse(text).ok()) std::abort();
  std::string written = write(*first);
  auto second = read(written);
  if (!second.ok() || !(*second == *first) || write(*second) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quvar::format;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, key_file_from_json, key_file_to_json);
  round_trip(text, pub_file_from_json, pub_file_to_json);
  round_trip(text, cert_file_from_json, cert_file_to_json);
  round_trip(text, tau_file_from_json, tau_file_to_json);
  round_trip(text, tau_secret_from_json, tau_secret_to_json);
  round_trip(text, signature_file_from_json, signature_file_to_json);
  return 0;
}
