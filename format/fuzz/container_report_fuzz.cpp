// inspect_container on arbitrary bytes: a report or one of its two refusals, never a crash.
#include <cstdlib>

#include "quvar/format/container_report.hpp"

using namespace quvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto report = format::inspect_container(ByteView(data, size));
  if (!report.ok()) {
    if (size >= 149 && data[0] == 'Q' && data[1] == 'U' && data[2] == 'V' && data[3] == 'A' &&
        data[4] == 'R') {
      std::abort();
    }
    return 0;
  }
  if (report->fields.size() != 16 || report->total_size != size) std::abort();
  if (report->mte_section_count && !report->has_mte_envelope) std::abort();
  return 0;
}
