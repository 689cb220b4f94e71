/*
 * Logs to stderr through a filter read from QUVAR_LOG. parse_directive turns one piece such as
 * target[span{field=regex}]=level into a Directive, and Filter::parse collects the comma-separated
 * pieces, reports bad ones as complaints and sorts the rest most specific first. A process-wide
 * facility, set at most once by install, holds the filter and the colour choice. enabled checks it
 * against a stack of spans that Span pushes on construction and pops on destruction, and event
 * writes one line per call. Until install runs, enabled is false and nothing is written.
 */
#include "quvar/common/log.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "quvar/common/terminal_text.hpp"
#include "quvar/common/utf8.hpp"

namespace quvar::log {
namespace {

constexpr std::string_view kLevelHelp =
    "expected one of off, error, warn, info, debug, trace, or a number 0-5";

std::optional<std::uint8_t> parse_level(std::string_view s) {
  // A single digit 0-5 is taken as a numeric level before any names are tried.
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return static_cast<std::uint8_t>(s[0] - '0');
  std::string lower(s);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::string_view names[] = {"off", "error", "warn", "info", "debug", "trace"};
  // The index into names is the level, from off at 0 to trace at 5; matching is case-insensitive
  // through the ASCII lowering above.
  for (std::uint8_t i = 0; i < 6; ++i)
    if (lower == names[i]) return i;
  return std::nullopt;
}

// Bytes allowed in a target; every byte at or above 0x80 passes, so non-ASCII targets are accepted
// byte by byte.
bool target_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == ':' || c == '-' || c == '.' || c >= 0x80;
}

// A span name runs until a bracket, a brace or an equals sign.
bool name_char(unsigned char c) { return c != ']' && c != '{' && c != '}' && c != '[' && c != '='; }

// Specificity: span conditions first, then more field conditions, then longer targets.
bool more_specific(const Directive& a, const Directive& b) {
  const bool as = a.span || !a.fields.empty(), bs = b.span || !b.fields.empty();
  if (as != bs) return as;
  if (a.fields.size() != b.fields.size()) return a.fields.size() > b.fields.size();
  const std::size_t at = a.target ? a.target->size() : 0, bt = b.target ? b.target->size() : 0;
  // Equal specificity returns false, so stable_sort keeps ties in the order they were written.
  return at > bt;
}

bool field_matches(const std::vector<Field>& fields, const std::string& name,
                   const std::optional<std::string>& pattern) {
  for (const auto& [k, v] : fields) {
    if (k != name) continue;
    if (!pattern) return true;
    // The regex is compiled on every call and must match the whole value; a field given without a
    // pattern matches on its name alone.
    if (std::regex_match(v, std::regex(*pattern))) return true;
  }
  return false;
}

bool spans_match(const Directive& d,
                 const std::vector<std::pair<std::string, std::vector<Field>>>& spans) {
  // A directive without span or field conditions matches whatever the span stack holds, even when
  // it is empty.
  if (!d.span && d.fields.empty()) return true;
  for (const auto& [name, fields] : spans) {
    // Each entered span is tried on its own; one span must satisfy the name and all the field
    // conditions together.
    if (d.span && *d.span != name) continue;
    bool all = true;
    for (const auto& [fname, pattern] : d.fields) all = all && field_matches(fields, fname, pattern);
    if (all) return true;
  }
  return false;
}

struct Facility {
  Filter filter;
  bool colour = true;
};

// Empty until install; it is a function-local static, so it is constructed on first use.
std::optional<Facility>& facility() {
  static std::optional<Facility> f;
  return f;
}

std::vector<std::pair<std::string, std::vector<Field>>>& span_stack() {
  // The innermost span is last. Span's constructor and destructor push and pop it, so spans must
  // end in the reverse order of their creation.
  static std::vector<std::pair<std::string, std::vector<Field>>> spans;
  return spans;
}

std::string timestamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  gmtime_r(&ts.tv_sec, &tm);
  char buf[96];
  // UTC time with microseconds taken from the nanosecond field, ending in Z.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000);
  return buf;
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  // A level outside the enumerators gets no colour code.
  return "";
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}

Result<Directive, std::string> parse_directive(std::string_view text) {
  Directive d;
  // A bare level, such as "warn" or "3", sets the level with no target.
  if (auto level = parse_level(text)) {
    d.level = *level;
    return d;
  }
  std::size_t i = 0;
  while (i < text.size() && target_char(static_cast<unsigned char>(text[i]))) ++i;
  // Example: in "net::tls[conn]=debug" the target is "net::tls", and the scan stops at '['.
  if (i > 0) d.target = std::string(text.substr(0, i));

  if (i < text.size() && text[i] == '[') {
    ++i;
    const std::size_t name_start = i;
    while (i < text.size() && name_char(static_cast<unsigned char>(text[i]))) ++i;
    if (i > name_start) d.span = std::string(text.substr(name_start, i - name_start));
    if (i < text.size() && text[i] == '{') {
      // The first '}' closes the list, so a pattern cannot itself contain '}'.
      const std::size_t close = text.find('}', i);
      if (close == std::string_view::npos) return Err{std::string("unclosed field list: missing `}`")};
      std::string_view list = text.substr(i + 1, close - i - 1);
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        // A trailing comma ends the loop without producing an empty item.
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        const std::size_t eq = item.find('=');
        std::string name(item.substr(0, eq));
        if (name.empty()) return Err{std::string("empty field name in `{") + std::string(item) + "}`"};
        std::optional<std::string> pattern;
        if (eq != std::string_view::npos) {
          pattern = std::string(item.substr(eq + 1));
          try {
            // The pattern is compiled here only to check it, so a bad pattern is reported while
            // parsing.
            std::regex check(*pattern);
          } catch (const std::regex_error& e) {
            return Err{"invalid field pattern `" + *pattern + "`: " + e.what()};
          }
        }
        d.fields.emplace_back(std::move(name), std::move(pattern));
      }
      i = close + 1;
    }
    if (i >= text.size() || text[i] != ']')
      return Err{std::string("unclosed span condition: missing `]`")};
    ++i;
  }

  // A directive with no '=' enables every level up to trace for what it names.
  if (i == text.size()) {
    if (!d.target && !d.span && d.fields.empty()) return Err{std::string("empty directive")};
    d.level = static_cast<std::uint8_t>(Level::Trace);
    return d;
  }
  // Any other character stops the target scan and rejects the piece; only the offending byte is
  // shown, made valid UTF-8.
  if (text[i] != '=') {
    return Err{"invalid character `" + utf8_lossy(text.substr(i, 1)) + "` in target"};
  }
  const std::string_view level_text = text.substr(i + 1);
  // "target=" with nothing after the equals sign is treated like a missing level, giving trace.
  if (level_text.empty()) {
    if (!d.target && !d.span && d.fields.empty()) return Err{std::string("empty directive")};
    d.level = static_cast<std::uint8_t>(Level::Trace);
    return d;
  }
  auto level = parse_level(level_text);
  if (!level) return Err{"invalid level `" + utf8_lossy(level_text) + "`: " + std::string(kLevelHelp)};
  d.level = *level;
  return d;
}

Filter::Filter() {
  Directive d;
  // The default filter, used when no valid directive is given, passes errors only, from any
  // target.
  d.level = static_cast<std::uint8_t>(Level::Error);
  directives_.push_back(std::move(d));
}

Filter Filter::parse(std::string_view text, std::vector<std::string>& complaints) {
  Filter f;
  // The default is dropped so that only parsed directives count; it comes back below if none
  // survived.
  f.directives_.clear();
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    // Empty pieces, as from ",," or an empty variable, are skipped without a complaint.
    if (!piece.empty()) {
      auto d = parse_directive(piece);
      if (d.ok())
        f.directives_.push_back(std::move(d).value());
      else
        complaints.push_back("ignoring `" + std::string(piece) + "`: " + d.error());
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (f.directives_.empty()) return Filter();
  // Most specific first: enabled stops at the first matching directive, so the order decides the
  // outcome.
  std::stable_sort(f.directives_.begin(), f.directives_.end(), more_specific);
  return f;
}

bool Filter::enabled(Level level, std::string_view target,
                     const std::vector<std::pair<std::string, std::vector<Field>>>& spans) const {
  for (const Directive& d : directives_) {
    // A target matches as a byte prefix, so "net" also matches "network".
    if (d.target && target.substr(0, d.target->size()) != *d.target) continue;
    if (!spans_match(d, spans)) continue;
    // The first matching directive decides outright, even when it refuses; the level is compared
    // numerically with the directive's level.
    return static_cast<std::uint8_t>(level) <= d.level;
  }
  // No directive matched, so the event is off.
  return false;
}

bool install(Filter filter, bool colour) {
  auto& f = facility();
  // Only the first install takes effect; later calls leave the facility unchanged and return
  // false.
  if (f) return false;
  f = Facility{std::move(filter), colour};
  return true;
}

bool colour_wanted(const char* no_color) {
  // Colour is off only when NO_COLOR is set to non-empty valid UTF-8.
  return !(no_color != nullptr && *no_color != '\0' && utf8_valid(no_color));
}

void init_from_env() {
  const bool colour = colour_wanted(std::getenv("NO_COLOR"));

  const char* raw = std::getenv("QUVAR_LOG");
  // An unset or non-UTF-8 variable is parsed as empty text, which yields the default errors-only
  // filter.
  const std::string_view text = (raw != nullptr && utf8_valid(raw)) ? raw : "";
  std::vector<std::string> complaints;
  Filter filter = Filter::parse(text, complaints);
  // A complaint quotes the variable, which may hold anything but NUL.
  for (const auto& line : complaints) std::fprintf(stderr, "%s\n", escape_control(line).c_str());
  (void)install(std::move(filter), colour);
}

bool enabled(Level level, std::string_view target) {
  const auto& f = facility();
  // False before install; after it, the filter sees the current span stack.
  return f && f->filter.enabled(level, target, span_stack());
}

void event(Level level, std::string_view target, std::string_view message,
           const std::vector<Field>& fields) {
  if (!enabled(level, target)) return;
  // enabled returned true, so a facility is installed here.
  const bool c = facility()->colour;
  std::string line;
  if (c) line += "\x1b[2m";
  line += timestamp();
  if (c) line += "\x1b[0m";
  line += ' ';
  std::string name(level_name(level));
  // Right-aligns the level name in five columns, so "INFO" becomes " INFO".
  if (name.size() < 5) name.insert(0, 5 - name.size(), ' ');
  if (c) line += level_colour(level);
  line += name;
  if (c) line += "\x1b[0m";
  line += ' ';
  // Spans print outermost first, each as name{k=v ...}: ahead of the target.
  for (const auto& [span, span_fields] : span_stack()) {
    line += span;
    if (!span_fields.empty()) {
      line += '{';
      for (std::size_t i = 0; i < span_fields.size(); ++i) {
        if (i != 0) line += ' ';
        line += span_fields[i].first + "=" + escape_control(span_fields[i].second);
      }
      line += '}';
    }
    line += ": ";
  }
  if (c) line += "\x1b[2m";
  line += target;
  line += ':';
  if (c) line += "\x1b[0m";
  line += ' ';
  // Messages and values carry what peers sent: each event stays one line.
  line += escape_control(message);
  for (const auto& [k, v] : fields) line += " " + k + "=" + escape_control(v);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

Span::Span(std::string name, std::vector<Field> fields) {
  // Entering a span makes its fields visible to filtering and formatting until the Span is
  // destroyed.
  span_stack().emplace_back(std::move(name), std::move(fields));
}

Span::~Span() { span_stack().pop_back(); }

}  // namespace quvar::log
