// Builders of the declarative tree (Arg, Command) and the preparation of a tree for parsing:
// globals copied into every command that lacks their id, plus the parser's own help and
// version flags and "help" subcommands.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "parser/internal.hpp"

namespace quvar::cli {

namespace {

// Builds the default long name, for example "dry_run" becomes "dry-run".
std::string hyphenate(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::string upper(std::string_view id) {
  std::string out(id);
  // The unsigned cast keeps toupper defined for bytes above 127; for example "out_dir" becomes
  // "OUT_DIR".
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Positional arguments get no long name and flags get no value name; both can be overridden by the
// builders below.
Arg::Arg(std::string id, ValueKind kind, bool positional)
    : id_(std::move(id)), kind_(kind), positional_(positional) {
  if (!positional_) long_ = hyphenate(id_);
  if (kind_ != ValueKind::Flag) value_name_ = upper(id_);
}

Arg Arg::option(std::string id) { return Arg(std::move(id), ValueKind::Text, false); }
Arg Arg::flag(std::string id) { return Arg(std::move(id), ValueKind::Flag, false); }
Arg Arg::positional(std::string id) { return Arg(std::move(id), ValueKind::Text, true); }

Arg& Arg::long_name(std::string name) {
  long_ = std::move(name);
  return *this;
}
Arg& Arg::short_name(char c) {
  short_ = c;
  return *this;
}
Arg& Arg::value_name(std::string name) {
  value_name_ = std::move(name);
  return *this;
}
Arg& Arg::help(std::string text) {
  help_ = std::move(text);
  return *this;
}
// The kind setters overwrite each other, so the last call wins: possible_values(...) followed by
// u8() gives an Unsigned argument whose choices are ignored by convert.
Arg& Arg::text() {
  kind_ = ValueKind::Text;
  return *this;
}
Arg& Arg::path() {
  kind_ = ValueKind::Path;
  return *this;
}
// bits_ is the bound parse_unsigned enforces, 255 for 8 bits.
Arg& Arg::u8() {
  kind_ = ValueKind::Unsigned;
  bits_ = 8;
  return *this;
}
Arg& Arg::u16() {
  kind_ = ValueKind::Unsigned;
  bits_ = 16;
  return *this;
}
Arg& Arg::u32() {
  kind_ = ValueKind::Unsigned;
  bits_ = 32;
  return *this;
}
Arg& Arg::u64() {
  kind_ = ValueKind::Unsigned;
  bits_ = 64;
  return *this;
}
Arg& Arg::possible_values(std::vector<std::string> values) {
  kind_ = ValueKind::Choice;
  choices_ = std::move(values);
  return *this;
}
Arg& Arg::default_value(std::string text) {
  default_ = std::move(text);
  return *this;
}
// The variable is read when the tree is built, not at parse time. An empty but set variable still
// counts as a value and is preferred over the default in finish.
Arg& Arg::env(std::string var) {
  const char* v = std::getenv(var.c_str());
  env_value_ = v ? std::optional<std::string>(v) : std::nullopt;
  env_name_ = std::move(var);
  return *this;
}
Arg& Arg::required(bool yes) {
  required_ = yes;
  return *this;
}
Arg& Arg::global(bool yes) {
  global_ = yes;
  return *this;
}
Arg& Arg::repeatable(bool yes) {
  repeatable_ = yes;
  return *this;
}

// Uses "<NAME>" for positionals, and otherwise the long name when there is one or else the short
// name, followed by " <NAME>" unless it is a flag, as in "--out <OUT>".
std::string Arg::display() const {
  if (positional_) return "<" + value_name_ + ">";
  std::string out = long_ ? "--" + *long_ : std::string("-") + *short_;
  if (kind_ != ValueKind::Flag) out += " <" + value_name_ + ">";
  return out;
}

Command::Command(std::string name) : name_(std::move(name)) {}

Command& Command::name(std::string name) {
  name_ = std::move(name);
  return *this;
}
Command& Command::about(std::string text) {
  about_ = std::move(text);
  return *this;
}
Command& Command::long_about(std::string text) {
  long_about_ = std::move(text);
  return *this;
}
Command& Command::after_help(std::string text) {
  after_help_ = std::move(text);
  return *this;
}
Command& Command::version(std::string text) {
  version_ = std::move(text);
  return *this;
}
Command& Command::author(std::string text) {
  author_ = std::move(text);
  return *this;
}
// Duplicate ids are not rejected here; find_arg returns the first one.
Command& Command::arg(Arg a) {
  args_.push_back(std::move(a));
  return *this;
}
Command& Command::subcommand(Command c) {
  subcommands_.push_back(std::move(c));
  return *this;
}
Command& Command::require_subcommand(bool yes) {
  subcommand_required_ = yes;
  return *this;
}
Command& Command::help_without_args(bool yes) {
  help_without_args_ = yes;
  return *this;
}
Command& Command::group(std::string id) {
  groups_.push_back(std::move(id));
  return *this;
}

// Linear scan returning the first argument with this id, or null when there is none.
const Arg* Command::find_arg(std::string_view id) const {
  for (const Arg& a : args_)
    if (a.id() == id) return &a;
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view name) const {
  for (const Command& c : subcommands_)
    if (c.name() == name) return &c;
  return nullptr;
}

Command* Command::find_subcommand(std::string_view name) {
  for (Command& c : subcommands_)
    if (c.name() == name) return &c;
  return nullptr;
}

namespace detail {

namespace {

// A global is not copied into a command that already has an argument with the same id, long name
// or short name.
bool clashes(const Command& cmd, const Arg& g) {
  for (const Arg& a : cmd.args()) {
    if (a.id() == g.id()) return true;
    if (a.long_name() && g.long_name() && *a.long_name() == *g.long_name()) return true;
    if (a.short_name() && g.short_name() && *a.short_name() == *g.short_name()) return true;
  }
  return false;
}

// Inherited globals are appended first, then this command's own globals replace same-id entries in
// the set passed down, so a redefinition deeper in the tree wins for its descendants. The full
// inherited set passes on even where a copy was skipped for a clash.
void prepare(Command& cmd, const std::vector<Arg>& inherited) {
  for (const Arg& g : inherited)
    if (!clashes(cmd, g)) cmd.arg(g);

  std::vector<Arg> globals = inherited;
  for (const Arg& a : cmd.args()) {
    if (!a.is_global()) continue;
    auto same = std::find_if(globals.begin(), globals.end(),
                             [&](const Arg& g) { return g.id() == a.id(); });
    if (same != globals.end())
      *same = a;
    else
      globals.push_back(a);
  }

  // The help and version flags are appended after all user and inherited arguments.
  cmd.arg(Arg::flag(kHelpId).short_name('h').help(
      cmd.long_about().empty() ? "Print help" : "Print help (see more with '--help')"));
  if (cmd.version()) cmd.arg(Arg::flag(kVersionId).short_name('V').help("Print version"));

  // Names are collected first and each child is looked up again by name, so the help subcommand
  // added afterwards is not prepared. It therefore gets no globals and no -h, which is_auto_help
  // relies on.
  std::vector<std::string> names;
  for (const Command& s : cmd.subcommands()) names.push_back(s.name());
  for (const std::string& n : names) prepare(*cmd.find_subcommand(n), globals);

  // The help subcommand is added only to commands with subcommands, and only when the user has not
  // declared one named "help".
  if (!names.empty() && !cmd.find_subcommand(kHelpCommand)) {
    cmd.subcommand(Command(kHelpCommand)
                       .about("Print this message or the help of the given subcommand(s)")
                       .arg(Arg::positional("subcommand")
                                .value_name("COMMAND")
                                .help("Print help for the subcommand(s)")));
  }
}

}  // namespace

// Works on a copy, so the caller's tree is never changed.
Command prepare_tree(const Command& root) {
  Command out = root;
  prepare(out, {});
  return out;
}

// Also requiring flag kind means a user non-flag argument with the same id is treated as an
// ordinary argument.
bool is_help_arg(const Arg& a) { return a.id() == kHelpId && a.is_flag(); }
bool is_version_arg(const Arg& a) { return a.id() == kVersionId && a.is_flag(); }
bool is_parser_arg(const Arg& a) { return is_help_arg(a) || is_version_arg(a); }

}  // namespace detail
}  // namespace quvar::cli
