/*
 * Sends random_bytes through one swappable source, the OS generator by default. Passing a null
 * source restores that default and drops the context.
 */
#include <span>

#include "quvar/common/random.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/pq/oqs.hpp"

namespace quvar::pq {
namespace {

bool os_source(void*, std::uint8_t* out, std::size_t n) {
  return os_random(std::span<std::uint8_t>(out, n)).ok();
}

// The process runs one thread, so a plain global is enough.
RandomSource g_source = &os_source;
void* g_context = nullptr;

}  // namespace

void set_random_source(RandomSource source, void* context) {
  g_source = source != nullptr ? source : &os_source;
  g_context = source != nullptr ? context : nullptr;
}

void reset_random_source() {
  g_source = &os_source;
  g_context = nullptr;
}

bool random_bytes(std::uint8_t* out, std::size_t n) {
  if (g_source(g_context, out, n)) return true;
  // A failed draw zeroes the whole buffer, so callers never act on partly filled output.
  secure_wipe(out, n);
  return false;
}

}  // namespace quvar::pq
