#pragma once
// How the commands print their reports: pretty JSON, headings, two-column tables and
// fingerprints. Everything goes to standard output; the commands choose JSON or text.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quvar/common/app_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/format/signature.hpp"

namespace quvar::cli {

// Objects keep their members sorted by key.
using Json = nlohmann::json;
// Label and value of one table row.
using TableRow = std::pair<std::string, std::string>;

// The value as pretty JSON (two-blank indent), then a newline.
Result<void, AppError> print_json(const Json& value);
// The list as one pretty JSON array, then a newline; an empty list prints "[]".
Result<void, AppError> print_json_array(const std::vector<Json>& values);
// A detached signature record in its own field order, then a newline.
Result<void, AppError> print_signature_json(const format::SignatureFile& sig);
// A bold yellow line; the escape sequences are written whatever stdout is.
void print_heading(std::string_view text);
// A box-drawn "Field"/"Value" table, then a newline. The label column is yellow only when
// stdout is a terminal and NO_COLOR is not set to a non-empty value.
void print_table(const std::vector<TableRow>& rows);
// Groups of eight separated by blanks, or the first 16 bytes when short_form.
std::string format_fingerprint(std::string_view fingerprint, bool short_form);

// The building blocks of the above, for callers that need the text itself.
Result<std::string, AppError> pretty_json(const Json& value);
std::string render_table(const std::vector<TableRow>& rows, bool colour);
bool table_colour_enabled();
// Terminal columns the text occupies (wide characters count two, combining marks none).
std::size_t display_width(std::string_view text);
// Writes all bytes to standard output; a failure names the OS error.
Result<void, AppError> write_stdout(std::string_view bytes);
// The OS error of the first failed write_stdout (0 when none failed).
int first_stdout_error();
// The text and a newline on standard output / standard error.
Result<void, AppError> print_line(std::string_view text);
void eprint_line(std::string_view text);

// The fixed colours of the commands' own lines (written whatever the output is). The text is
// shown with its control characters escaped, so it stays one line.
std::string green(std::string_view text);   // done, VALID
std::string red(std::string_view text);     // INVALID, failures
std::string yellow(std::string_view text);  // warnings
std::string cyan(std::string_view text);    // notes
std::string ok_mark();                      // bold green "[OK]"
std::string fail_mark();                    // bold red "[FAIL]"

}  // namespace quvar::cli
