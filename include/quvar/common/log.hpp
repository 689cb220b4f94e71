#pragma once
// The process-wide log facility. quvar's own code logs nothing; platform layers (the
// playground's HTTP server) report through it. Lines go to standard error, filtered by the
// directives of QUVAR_LOG (comma-separated):
//
//   level                              every target at that level
//   target                             that target (and its sub-paths) at trace
//   target=level                       e.g. playground::http=debug
//   target[span{field=value}]=level    only inside a span of that name whose fields match;
//                                      the span name, the target and the fields are each
//                                      optional ("[{peer=127.*}]=trace"); a field value is a
//                                      regular expression matched against the whole value.
//
// Levels: off, error, warn, info, debug, trace (any case), or 0-5 in that order. With no valid
// directive the filter enables error for everything; valid directives replace that default.
// The most specific matching directive decides (span conditions first, then the longest
// target); an event no directive matches is not logged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quvar/common/result.hpp"

namespace quvar::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", …

using Field = std::pair<std::string, std::string>;

struct Directive {
  std::optional<std::string> target;
  std::optional<std::string> span;
  // Field name and, when given, the value pattern.
  std::vector<std::pair<std::string, std::optional<std::string>>> fields;
  std::uint8_t level = 0;  // 0 = off, else a Level
};

// Parses one directive; the error is the reason it is refused.
Result<Directive, std::string> parse_directive(std::string_view text);

class Filter {
 public:
  // The default: error for every target.
  Filter();
  // Splits text at commas, skips empty pieces and reports each bad piece as
  // "ignoring `{piece}`: {reason}" in complaints.
  static Filter parse(std::string_view text, std::vector<std::string>& complaints);

  // spans: the names and fields of the spans the event is inside, outermost first.
  bool enabled(Level level, std::string_view target,
               const std::vector<std::pair<std::string, std::vector<Field>>>& spans = {}) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;  // most specific first
};

// Log lines are coloured unless NO_COLOR (the value given, or null when unset) is a
// non-empty, valid UTF-8 text.
bool colour_wanted(const char* no_color);

// Steps of start-up: colour from NO_COLOR, filter from QUVAR_LOG (complaints printed to
// standard error at once), then installed as the process-wide facility. A second call
// keeps the first facility.
void init_from_env();
// Installs a facility; false (and nothing changed) when one is installed already.
bool install(Filter filter, bool colour);

bool enabled(Level level, std::string_view target);
// Writes one line when the filter lets it through.
void event(Level level, std::string_view target, std::string_view message,
           const std::vector<Field>& fields = {});

// Scope of a named span with fields; events inside it can be selected by span directives.
class Span {
 public:
  Span(std::string name, std::vector<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

}  // namespace quvar::log
