#pragma once
// The sequences the commands write around their marks, headings and status lines, which the
// end-to-end tests expect byte for byte.
#include <string>

namespace quvar::testing {

inline const std::string kGreen = "\x1b[32m";
inline const std::string kRed = "\x1b[31m";
inline const std::string kYellow = "\x1b[33m";
inline const std::string kCyan = "\x1b[36m";
inline const std::string kEnd = "\x1b[39m";
inline const std::string kOk = "\x1b[1m\x1b[32m[OK]\x1b[39m\x1b[0m";
inline const std::string kFail = "\x1b[1m\x1b[31m[FAIL]\x1b[39m\x1b[0m";
inline const std::string kHeadingOn = "\x1b[33m\x1b[1m";
inline const std::string kHeadingOff = "\x1b[0m\x1b[39m";

}  // namespace quvar::testing
