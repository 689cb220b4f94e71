#pragma once
// The playground's page, built into the program from playground/page/index.html with the
// program version in its two places.
#include <string_view>

namespace quvar::playground {

std::string_view page_html();

}  // namespace quvar::playground
