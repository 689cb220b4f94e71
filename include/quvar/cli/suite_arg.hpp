#pragma once
// The value set of every suite option on the command line: "pq3", "pq5", "pq5-slh",
// "mte-pq5", matched exactly (case included). Only a command-line value: the run context and
// the commands turn it into a SuiteId.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quvar/cli/parser.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/suite.hpp"

namespace quvar::cli {

enum class SuiteArg : std::uint8_t { Pq3 = 0, Pq5 = 1, Pq5Slh = 2, MtePq5 = 3 };

inline constexpr SuiteArg kAllSuiteArgs[] = {SuiteArg::Pq3, SuiteArg::Pq5, SuiteArg::Pq5Slh,
                                             SuiteArg::MtePq5};

// "pq3", "pq5", "pq5-slh", "mte-pq5".
std::string_view suite_arg_text(SuiteArg s);
// The four texts in order, as owned strings.
std::vector<std::string> suite_arg_names();
crypto::SuiteId suite_arg_to_suite_id(SuiteArg s);

// Parses the raw bytes typed after a suite option (arg may be null: the error then names
// "..."). A text that is not one of the four gives the parser's invalid-value error with the
// possible values and, for a near name, a tip; invalid UTF-8 is shown with U+FFFD.
Result<SuiteArg, ParseError> parse_suite_arg(const Command& cmd, const Arg* arg,
                                             std::string_view raw);

// An option --<id> whose values are the four suite names (add help/default/... as usual).
Arg suite_option(std::string id);

// Reads a suite value stored under id (declared with suite_option or possible_values of the
// four names): empty when absent; require_suite_arg fails with the missing-argument error,
// and both readers with a type mismatch when the stored value is not one of the four.
std::optional<SuiteArg> get_suite_arg(const Matches& m, std::string_view id);
Result<std::optional<SuiteArg>, ParseError> optional_suite_arg(const Matches& m,
                                                               std::string_view id);
Result<SuiteArg, ParseError> require_suite_arg(const Matches& m, std::string_view id);

}  // namespace quvar::cli
