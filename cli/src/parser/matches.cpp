// Parsed values per command level, and the parser's error/outcome type.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "parser/internal.hpp"

namespace quvar::cli {

// ---- Matches ----

const Matches::Value* Matches::value(std::string_view id) const {
  // Ids are kept unique by set(), so the first match in this linear scan is the only one.
  for (const auto& [k, v] : values_)
    if (k == id) return &v;
  return nullptr;
}

// True for any stored kind, so a present value of the wrong kind still counts as contained.
bool Matches::contains(std::string_view id) const { return value(id) != nullptr; }

std::optional<ValueSource> Matches::value_source(std::string_view id) const {
  const Value* v = value(id);
  if (!v) return std::nullopt;
  return v->source;
}

// Replacing in place keeps each id once and keeps the order of first insertion; value() relies on
// there being a single entry per id.
void Matches::set(std::string id, Value v) {
  for (auto& [k, old] : values_) {
    if (k == id) {
      old = std::move(v);
      return;
    }
  }
  values_.emplace_back(std::move(id), std::move(v));
}

// Clearing first means a level holds at most one subcommand entry, the one on the chosen path.
void Matches::set_subcommand(std::string name, Matches m) {
  sub_.clear();
  sub_.emplace_back(std::move(name), std::move(m));
}

const Matches* Matches::subcommand_matches() const {
  return sub_.empty() ? nullptr : &sub_.front().second;
}
Matches* Matches::subcommand_matches() { return sub_.empty() ? nullptr : &sub_.front().second; }

// Moves the subcommand out and leaves this level with none, so a second call returns nullopt.
std::optional<std::pair<std::string, Matches>> Matches::take_subcommand() {
  if (sub_.empty()) return std::nullopt;
  auto out = std::move(sub_.front());
  sub_.clear();
  return out;
}

std::optional<bool> Matches::get_flag(std::string_view id) const {
  const Value* v = value(id);
  if (!v || v->kind != ValueKind::Flag) return std::nullopt;
  return v->flag;
}

// Choice values are read as text because convert stores the matched choice string in raw.
std::optional<std::string> Matches::get_text(std::string_view id) const {
  const Value* v = value(id);
  if (!v || (v->kind != ValueKind::Text && v->kind != ValueKind::Choice)) return std::nullopt;
  return v->raw;
}

std::optional<std::filesystem::path> Matches::get_path(std::string_view id) const {
  const Value* v = value(id);
  if (!v || v->kind != ValueKind::Path) return std::nullopt;
  return std::filesystem::path(v->raw);
}

namespace {

// Only Unsigned values convert, and only when they fit T. For example, a stored 300 read with
// get_u8 gives nullopt, which require reports as a type mismatch rather than as a missing
// argument.
template <class T>
std::optional<T> narrow(const Matches::Value* v) {
  if (!v || v->kind != ValueKind::Unsigned || v->number > std::numeric_limits<T>::max())
    return std::nullopt;
  return static_cast<T>(v->number);
}

ParseError mismatch(std::string_view id) {
  return ParseError(ErrorKind::TypeMismatch,
                    "mismatched types for argument '" + std::string(id) + "'");
}

// Splits the two failures: an absent id becomes MissingRequired, and a present value that get()
// cannot return (wrong kind or out of range) becomes TypeMismatch.
template <class T, class Get>
Result<T, ParseError> require(const Matches& m, std::string_view id, Get get) {
  if (!m.contains(id)) return Err{ParseError::missing_argument(id)};
  auto v = get();
  if (!v) return Err{mismatch(id)};
  return std::move(*v);
}

}  // namespace

std::optional<std::uint8_t> Matches::get_u8(std::string_view id) const {
  return narrow<std::uint8_t>(value(id));
}
std::optional<std::uint16_t> Matches::get_u16(std::string_view id) const {
  return narrow<std::uint16_t>(value(id));
}
std::optional<std::uint32_t> Matches::get_u32(std::string_view id) const {
  return narrow<std::uint32_t>(value(id));
}
std::optional<std::uint64_t> Matches::get_u64(std::string_view id) const {
  return narrow<std::uint64_t>(value(id));
}

Result<bool, ParseError> Matches::require_flag(std::string_view id) const {
  return require<bool>(*this, id, [&] { return get_flag(id); });
}
Result<std::string, ParseError> Matches::require_text(std::string_view id) const {
  return require<std::string>(*this, id, [&] { return get_text(id); });
}
Result<std::filesystem::path, ParseError> Matches::require_path(std::string_view id) const {
  return require<std::filesystem::path>(*this, id, [&] { return get_path(id); });
}
Result<std::uint8_t, ParseError> Matches::require_u8(std::string_view id) const {
  return require<std::uint8_t>(*this, id, [&] { return get_u8(id); });
}
Result<std::uint16_t, ParseError> Matches::require_u16(std::string_view id) const {
  return require<std::uint16_t>(*this, id, [&] { return get_u16(id); });
}
Result<std::uint32_t, ParseError> Matches::require_u32(std::string_view id) const {
  return require<std::uint32_t>(*this, id, [&] { return get_u32(id); });
}
Result<std::uint64_t, ParseError> Matches::require_u64(std::string_view id) const {
  return require<std::uint64_t>(*this, id, [&] { return get_u64(id); });
}

// Absence is a success holding an empty optional; only a present value of the wrong kind is an
// error.
Result<std::optional<std::string>, ParseError> Matches::optional_text(std::string_view id) const {
  if (!contains(id)) return std::optional<std::string>{};
  auto v = get_text(id);
  if (!v) return Err{mismatch(id)};
  return v;
}
Result<std::optional<std::filesystem::path>, ParseError> Matches::optional_path(
    std::string_view id) const {
  if (!contains(id)) return std::optional<std::filesystem::path>{};
  auto v = get_path(id);
  if (!v) return Err{mismatch(id)};
  return v;
}

// ---- ParseError ----

ParseError::ParseError(ErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {}

ParseError ParseError::missing_subcommand() {
  return ParseError(ErrorKind::MissingSubcommand,
                    "a subcommand is required but one was not provided");
}

ParseError ParseError::invalid_subcommand(std::string_view name) {
  return ParseError(ErrorKind::InvalidSubcommand,
                    "the subcommand '" + std::string(name) + "' wasn't recognized");
}

ParseError ParseError::missing_argument(std::string_view id) {
  return ParseError(ErrorKind::MissingRequired,
                    "the following required argument was not provided: " + std::string(id));
}

// Help and version requests exit 0. Every other kind exits 2, including HelpWithoutArgs even
// though it renders help text.
int ParseError::exit_code() const {
  return (kind_ == ErrorKind::DisplayHelp || kind_ == ErrorKind::DisplayVersion) ? 0 : 2;
}

// Successful displays go to stdout and all errors go to stderr, because the stream follows the
// exit code.
bool ParseError::use_stderr() const { return exit_code() != 0; }

// Prepares the tree so the usage line includes the parser's own flags. The line is built unstyled;
// render() applies styling to its heading later.
ParseError& ParseError::with_usage(const Command& root, std::string_view bin_name) {
  Command prepared = detail::prepare_tree(root);
  usage = "Usage: " + detail::usage_line(prepared, bin_name, detail::Style{});
  help_hint = "For more information, try '--help'.";
  return *this;
}

// Display kinds return their prebuilt text, taking the styled copy only when styling is on and it
// was built; a version text has no styled copy, so it falls back to plain.
std::string ParseError::render(bool styled) const {
  detail::Style st{styled};
  if (kind_ == ErrorKind::DisplayHelp || kind_ == ErrorKind::DisplayVersion ||
      kind_ == ErrorKind::HelpWithoutArgs)
    return styled && !styled_text.empty() ? styled_text : text;
  std::string out = st.error("error:") + " " + message_ + "\n";
  for (const std::string& n : notes) out += "  " + n + "\n";
  if (!tips.empty()) {
    out += "\n";
    for (const std::string& t : tips) out += "  " + st.tip("tip:") + " " + t + "\n";
  }
  if (!usage.empty()) {
    constexpr std::string_view kPrefix = "Usage: ";
    std::string line = usage;
    // The check is a starts-with test. Only a leading "Usage: " is swapped for the styled heading,
    // and any other usage text is printed as is.
    if (line.rfind(kPrefix, 0) == 0) line = st.heading("Usage:") + " " + line.substr(kPrefix.size());
    out += "\n" + line + "\n";
  }
  if (!help_hint.empty()) out += "\n" + help_hint + "\n";
  return out;
}

void ParseError::exit() const {
  FILE* stream = use_stderr() ? stderr : stdout;
  // Styling is decided for the stream actually written. For example, stdout piped to a file while
  // stderr is a terminal gives plain help text but coloured errors.
  std::string s = render(detail::style_for_fd(fileno(stream)));
  std::fwrite(s.data(), 1, s.size(), stream);
  std::fflush(stream);
  std::exit(exit_code());
}

namespace detail {

// A NO_COLOR variable that is set but empty does not disable colour; otherwise colour is used only
// when the descriptor is a terminal.
bool style_for_fd(int fd) {
  const char* nc = std::getenv("NO_COLOR");
  if (nc && *nc) return false;
  return isatty(fd) == 1;
}

// Each styled variant wraps the text in escape sequences ending with a reset; when off, the text
// is returned unchanged.
std::string Style::bold(std::string_view s) const {
  return on ? "\x1b[1m" + std::string(s) + "\x1b[0m" : std::string(s);
}
std::string Style::heading(std::string_view s) const {
  return on ? "\x1b[1m\x1b[4m" + std::string(s) + "\x1b[0m" : std::string(s);
}
std::string Style::error(std::string_view s) const {
  return on ? "\x1b[1m\x1b[31m" + std::string(s) + "\x1b[0m" : std::string(s);
}
std::string Style::tip(std::string_view s) const {
  return on ? "\x1b[1m\x1b[32m" + std::string(s) + "\x1b[0m" : std::string(s);
}

}  // namespace detail
}  // namespace quvar::cli
