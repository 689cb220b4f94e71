#include "quvar/pq/cpu.hpp"

#include <cstdlib>
#include <cstring>

#include "cpu_dispatch.hpp"

namespace quvar::pq {
namespace {

bool detect() {
#if defined(__GNUC__) && defined(__x86_64__)
  __builtin_cpu_init();  // may run before the library's own constructor
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi") ||
      !__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("popcnt"))
    return false;
  const char* env = std::getenv("QUVAR_PQ_PORTABLE");
  return env == nullptr || std::strcmp(env, "1") != 0;
#else
  return false;
#endif
}

const bool g_available = detect();

bool detect_avx512vl() {
#if defined(__GNUC__) && defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

const bool g_avx512vl_available = g_available && detect_avx512vl();

}  // namespace

// Until this unit's initializer has run (another unit's static initializer calling in) the
// flag is false, which is the portable path: correct either way.
namespace detail {
bool g_use_avx2 = g_available;
// Read only on the vector path; false before this initializer runs, which is the AVX2 form.
bool g_has_avx512vl = g_avx512vl_available;
}

bool vector_path_available() {
  return g_available;
}
void force_portable_path(bool portable) {
  detail::g_use_avx2 = !portable && g_available;
}
void force_avx2_forms(bool avx2_only) {
  detail::g_has_avx512vl = !avx2_only && g_avx512vl_available;
}

}  // namespace quvar::pq
