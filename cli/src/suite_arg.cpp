/*
 * Maps the suite option's fixed set of spellings to and from SuiteArg and crypto::SuiteId, and
 * reads the value from raw text or parsed matches. Each spelling comes from suite_arg_text over
 * kAllSuiteArgs. That keeps the option's possible values, the validation in parse_suite_arg and
 * the reverse lookup in from_text in step.
 */
#include "quvar/cli/suite_arg.hpp"

#include "parser/internal.hpp"

namespace quvar::cli {

std::string_view suite_arg_text(SuiteArg s) {
  switch (s) {
    case SuiteArg::Pq3:
      return "pq3";
    case SuiteArg::Pq5:
      return "pq5";
    case SuiteArg::Pq5Slh:
      return "pq5-slh";
    case SuiteArg::MtePq5:
      return "mte-pq5";
  }
  // Reached only for a value outside the listed enumerators; it falls back to "pq5", just as
  // suite_arg_to_suite_id falls back to PQ5.
  return "pq5";
}

std::vector<std::string> suite_arg_names() {
  std::vector<std::string> out;
  for (SuiteArg s : kAllSuiteArgs) out.emplace_back(suite_arg_text(s));
  return out;
}

crypto::SuiteId suite_arg_to_suite_id(SuiteArg s) {
  switch (s) {
    case SuiteArg::Pq3:
      return crypto::SuiteId::PQ3;
    case SuiteArg::Pq5:
      return crypto::SuiteId::PQ5;
    case SuiteArg::Pq5Slh:
      return crypto::SuiteId::PQ5Slh;
    case SuiteArg::MtePq5:
      return crypto::SuiteId::MtePq5;
  }
  return crypto::SuiteId::PQ5;
}

namespace {

std::optional<SuiteArg> from_text(std::string_view text) {
  // A linear search over kAllSuiteArgs with an exact, case-sensitive match, so "PQ5" gives
  // nullopt.
  for (SuiteArg s : kAllSuiteArgs)
    if (suite_arg_text(s) == text) return s;
  return std::nullopt;
}

}  // namespace

Arg suite_option(std::string id) {
  return Arg::option(std::move(id)).value_name("SUITE").possible_values(suite_arg_names());
}

Result<SuiteArg, ParseError> parse_suite_arg(const Command& cmd, const Arg* arg,
                                             std::string_view raw) {
  // Without an argument the error names "..." in its place.
  Arg shape = arg ? *arg : Arg::positional("...").value_name("...");
  // The possible values are set on the copy, so convert rejects any text that is not a known
  // spelling.
  shape.possible_values(suite_arg_names());
  auto v = detail::convert(shape, raw, ValueSource::CommandLine);
  if (!v) {
    ParseError e = std::move(v).error();
    if (!arg) {
      // "<...>" reads oddly; name the value place plainly.
      std::string m = e.message();
      // Every occurrence is replaced, with the search restarting from the beginning after each
      // replace; 7 is the length of "'<...>'".
      for (std::size_t p; (p = m.find("'<...>'")) != std::string::npos;) m.replace(p, 7, "'...'");
      ParseError plain(e.kind(), m);
      plain.notes = e.notes;
      plain.tips = e.tips;
      e = std::move(plain);
    }
    return Err{e.with_usage(cmd, cmd.name())};
  }
  auto s = from_text(v->raw);
  // Reached only if convert accepts a text that from_text does not know.
  if (!s) return Err{ParseError::missing_argument(arg ? arg->id() : "...")};
  return *s;
}

std::optional<SuiteArg> get_suite_arg(const Matches& m, std::string_view id) {
  auto t = m.get_text(id);
  if (!t) return std::nullopt;
  return from_text(*t);
}

Result<std::optional<SuiteArg>, ParseError> optional_suite_arg(const Matches& m,
                                                               std::string_view id) {
  // An absent id is success with no value; a present but unreadable value is a TypeMismatch error.
  if (!m.contains(id)) return std::optional<SuiteArg>{};
  auto s = get_suite_arg(m, id);
  if (!s) return Err{ParseError(ErrorKind::TypeMismatch,
                                "mismatched types for argument '" + std::string(id) + "'")};
  return s;
}

Result<SuiteArg, ParseError> require_suite_arg(const Matches& m, std::string_view id) {
  if (!m.contains(id)) return Err{ParseError::missing_argument(id)};
  // Presence was checked just above, and optional_suite_arg fails rather than returning an empty
  // value for a present id, so *s holds a value.
  QUVAR_TRY(auto s, optional_suite_arg(m, id));
  return *s;
}

}  // namespace quvar::cli
