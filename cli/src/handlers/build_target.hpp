#pragma once
// The operating system and processor architecture the program was built for.

namespace quvar::cli {

#if defined(__linux__)
inline constexpr const char* kBuildOs = "linux";
#elif defined(__APPLE__)
inline constexpr const char* kBuildOs = "macos";
#else
inline constexpr const char* kBuildOs = "unknown";
#endif

#if defined(__x86_64__)
inline constexpr const char* kBuildArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kBuildArch = "aarch64";
#else
inline constexpr const char* kBuildArch = "unknown";
#endif

}  // namespace quvar::cli
