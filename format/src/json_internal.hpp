#pragma once
// Pieces of the JSON code shared by its reader, describer and writer.
#include <string>

namespace quvar::format::json::detail {

// A float as the records print it: shortest fixed notation, always with a fraction.
std::string float_text(double d);

}  // namespace quvar::format::json::detail
