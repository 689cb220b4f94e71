#pragma once
// Wiping of the working buffers that held secrets. secure_wipe (OPENSSL_cleanse) stores a word
// at a time; these buffers are wiped on every operation, several kilobytes each, so they get a
// plain memset kept alive by a compiler barrier that makes the zeroed memory observable.
#include <cstddef>
#include <cstring>

namespace quvar::pq {

inline void wipe(void* p, std::size_t n) {
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

namespace {

// Zeroes an object when it goes out of scope, on every return path. Internal to each unit, so
// a copy built for AVX2 never stands in for a portable one.
template <class T>
struct Wiped {
  T v;
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { wipe(&v, sizeof v); }
};

}  // namespace

}  // namespace quvar::pq
