# Turns the page into a C++ byte array with the version in its two places.
# Inputs: PAGE (the HTML file), OUTPUT (the .cpp to write), VERSION.
file(READ "${PAGE}" page)
string(REGEX MATCHALL "@QUVAR_VERSION@" slots "${page}")
list(LENGTH slots slot_count)
if(NOT slot_count EQUAL 2)
  message(FATAL_ERROR "${PAGE}: expected @QUVAR_VERSION@ exactly twice, found ${slot_count}")
endif()
string(REPLACE "@QUVAR_VERSION@" "${VERSION}" page "${page}")
file(WRITE "${OUTPUT}.page.tmp" "${page}")
file(READ "${OUTPUT}.page.tmp" hex HEX)
file(REMOVE "${OUTPUT}.page.tmp")
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Break the initialiser into lines of 16 bytes so the file stays readable to tools.
string(REGEX REPLACE "(('[^']+',){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from playground/page/index.html at build time; do not edit.
#include <string_view>

#include \"quvar/playground/page.hpp\"

namespace quvar::playground {
namespace {
constexpr char kPage[${byte_count} + 1] = {
${bytes}'\\0'};
}  // namespace

std::string_view page_html() { return std::string_view(kPage, ${byte_count}); }

}  // namespace quvar::playground
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
