#pragma once
// quvar's command-line parser: a declarative command tree from which parsing, help, version,
// error messages, shell completions and man pages are all derived.
//
// Declaring the tree (builder style; every setter returns *this, so calls chain on
// temporaries and the result is copied or moved into its parent):
//
//   Command keys = Command("keys")
//       .about("Key management")
//       .require_subcommand()
//       .help_without_args()
//       .subcommand(Command("unlock-test")
//           .about("Test if passphrase can unlock a key")
//           .arg(Arg::option("key").short_name('k').path().required()
//                    .help("Path to the .qkey file"))
//           .arg(Arg::option("passphrase_file").path().help("Passphrase file")));
//
// Arguments:
//   - Arg::option(id)      an option taking one value; long name = id with '_' -> '-'.
//   - Arg::flag(id)        a switch without value: present = true, absent = false.
//   - Arg::positional(id)  a value given by position (declaration order).
//   The value name shown in help defaults to the id in upper case ("passphrase_file" ->
//   "PASSPHRASE_FILE"); set it with value_name() where it differs (e.g. "sign_input").
//   Value kinds: text() (default; must be valid UTF-8), path() (OS bytes, never empty),
//   u8()/u16()/u32()/u64() (unsigned decimal, range-checked), possible_values({...})
//   (closed list, exact match). default_value(text) is parsed like a typed value when the
//   argument is absent; env(var) reads the variable at the moment env() is called (so the
//   tree must be built after the environment is final) and stands in when the argument is
//   not on the command line. A set but empty variable is a value like a typed empty one.
//   global() marks a root option that every command accepts, before or after the command
//   names, unless that command has an argument with the same id (or the same long or short
//   name), in which case the command's own argument is used there and the global one, with
//   its short form, is not accepted at that level.
//   An option given twice at one level is an error unless repeatable() (last one wins).
//
// Added by the parser itself: -h/--help on every command ("Print help", or "Print help (see
// more with '--help')" where the command has a long_about), -V/--version on a command with a
// version() (the root), and the subcommand "help" on every command that has subcommands.
//
// Parsing: parse_or_exit() (for main) or try_parse() (for tests). Options are --name value,
// --name=value, -k value, -kvalue, -k=value, clusters of short switches (-qv); "--" ends the
// options; long names are never abbreviated; there are no aliases.
//
// Values across levels: for every global id the parser settles one value along the chosen
// path of commands (root to leaf): command line beats environment beats default, and on a
// tie the deeper command wins; that value is then stored at every level of the path.
//
// Reading: Matches holds, per id, the parsed value and where it came from; get_*() return
// an empty optional when no value is stored (or the id was declared with another kind),
// require_*() return the reader error "the following required argument was not provided:
// {id}" (or a TypeMismatch error); optional_*() return an empty optional when nothing is
// stored (or a TypeMismatch error). Flags always have a value (false by default).
// take_subcommand() moves the chosen subcommand's name and matches out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quvar/common/result.hpp"

namespace quvar::cli {

enum class ValueKind : std::uint8_t {
  Flag,
  Text,      // valid UTF-8, may be empty
  Path,      // OS bytes, never empty
  Unsigned,  // decimal; width from Arg::bits()
  Choice,    // one of Arg::possible_values(), exact match
};

// Ordered by strength: a command-line value outranks an environment value outranks a default.
enum class ValueSource : std::uint8_t { Default = 0, Env = 1, CommandLine = 2 };

class Arg {
 public:
  static Arg option(std::string id);
  static Arg flag(std::string id);
  static Arg positional(std::string id);

  // --- declaration ---
  Arg& long_name(std::string name);  // replaces the long name derived from the id
  Arg& short_name(char c);
  Arg& value_name(std::string name);
  Arg& help(std::string text);
  Arg& text();
  Arg& path();
  Arg& u8();
  Arg& u16();
  Arg& u32();
  Arg& u64();
  Arg& possible_values(std::vector<std::string> values);
  Arg& default_value(std::string text);
  Arg& env(std::string var);  // reads the variable now
  Arg& required(bool yes = true);
  Arg& global(bool yes = true);
  Arg& repeatable(bool yes = true);

  // --- inspection (help, completion, man rendering) ---
  const std::string& id() const { return id_; }
  bool is_positional() const { return positional_; }
  bool is_flag() const { return kind_ == ValueKind::Flag; }
  ValueKind kind() const { return kind_; }
  unsigned bits() const { return bits_; }  // 8, 16, 32 or 64 for Unsigned
  const std::optional<std::string>& long_name() const { return long_; }
  std::optional<char> short_name() const { return short_; }
  const std::string& value_name() const { return value_name_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& possible_values() const { return choices_; }
  const std::optional<std::string>& default_value() const { return default_; }
  const std::optional<std::string>& env_name() const { return env_name_; }
  const std::optional<std::string>& env_value() const { return env_value_; }  // as read
  bool is_required() const { return required_; }
  bool is_global() const { return global_; }
  bool is_repeatable() const { return repeatable_; }
  // "--key <KEY>", "--json", "<PATH>": how messages name the argument.
  std::string display() const;

 private:
  Arg(std::string id, ValueKind kind, bool positional);

  std::string id_;
  ValueKind kind_ = ValueKind::Text;
  unsigned bits_ = 0;
  bool positional_ = false;
  std::optional<std::string> long_;
  std::optional<char> short_;
  std::string value_name_;
  std::string help_;
  std::vector<std::string> choices_;
  std::optional<std::string> default_;
  std::optional<std::string> env_name_;
  std::optional<std::string> env_value_;
  bool required_ = false;
  bool global_ = false;
  bool repeatable_ = false;
};

class Command {
 public:
  explicit Command(std::string name);

  // --- declaration ---
  Command& name(std::string name);  // renames (the man pages name copies "quvar-keys")
  Command& about(std::string text);
  Command& long_about(std::string text);  // shown by --help and the help command
  Command& after_help(std::string text);  // printed after the argument list
  Command& version(std::string text);     // adds -V/--version: prints "{name} {text}\n"
  Command& author(std::string text);      // shown in man pages only
  Command& arg(Arg a);
  Command& subcommand(Command c);
  Command& require_subcommand(bool yes = true);
  // Called with no argument at all, print this command's help on standard error with status
  // 2. Values from environment fallbacks count as arguments; defaults do not.
  Command& help_without_args(bool yes = true);
  Command& group(std::string id);  // names the command's argument group; no parsing rule

  // --- inspection ---
  const std::string& name() const { return name_; }
  const std::string& about() const { return about_; }
  const std::string& long_about() const { return long_about_; }
  const std::string& after_help() const { return after_help_; }
  const std::optional<std::string>& version() const { return version_; }
  const std::string& author() const { return author_; }
  const std::vector<Arg>& args() const { return args_; }
  const std::vector<Command>& subcommands() const { return subcommands_; }
  bool is_subcommand_required() const { return subcommand_required_; }
  bool is_help_without_args() const { return help_without_args_; }
  const std::vector<std::string>& groups() const { return groups_; }
  const Arg* find_arg(std::string_view id) const;
  const Command* find_subcommand(std::string_view name) const;
  Command* find_subcommand(std::string_view name);

 private:
  std::string name_;
  std::string about_;
  std::string long_about_;
  std::string after_help_;
  std::optional<std::string> version_;
  std::string author_;
  std::vector<Arg> args_;
  std::vector<Command> subcommands_;
  std::vector<std::string> groups_;
  bool subcommand_required_ = false;
  bool help_without_args_ = false;
};

enum class ErrorKind : std::uint8_t {
  DisplayHelp,         // -h/--help/help: help on standard output, status 0
  DisplayVersion,      // -V/--version: standard output, status 0
  HelpWithoutArgs,     // a help_without_args() command called bare: help on stderr, status 2
  UnknownArgument,     // "unexpected argument '{}' found"
  InvalidSubcommand,   // "unrecognized subcommand '{}'", or the readers' "the subcommand '{}'
                       // wasn't recognized"
  MissingSubcommand,   // "a subcommand is required but one was not provided"
  MissingRequired,     // parser: "the following required arguments were not provided:" +
                       // list; readers: "the following required argument was not provided: {}"
  NoValue,             // "a value is required for '{}' but none was supplied" (also empty path)
  InvalidValue,        // not a possible value, a bad number (with its cause), invalid UTF-8
  UnexpectedValue,     // a value given to a flag
  ArgumentRepeated,    // "the argument '{}' cannot be used multiple times"
  TypeMismatch,        // an id read with a kind other than its declaration
};

// A parse outcome that ends the process, or a reader error. message() is the bare message;
// render() is the full text to print (help text, version line, or "error: ..." with tips,
// usage line and the "--help" hint).
class ParseError {
 public:
  ParseError(ErrorKind kind, std::string message);

  // The readers' three errors (not yet formatted against a command).
  static ParseError missing_subcommand();
  static ParseError invalid_subcommand(std::string_view name);
  static ParseError missing_argument(std::string_view id);

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  int exit_code() const;   // 0 for help and version, else 2
  bool use_stderr() const; // false for help and version
  // Formats an error against a command (its usage line and help hint); bin_name is what
  // usage calls the program (the file name of argv[0]). Used for reader errors.
  ParseError& with_usage(const Command& root, std::string_view bin_name);
  std::string render(bool styled = false) const;
  // Prints render() on the right stream (styled on a terminal unless NO_COLOR is set to a
  // non-empty value) and ends the process with exit_code().
  [[noreturn]] void exit() const;

  // Filled by the parser.
  std::vector<std::string> notes;  // e.g. "[possible values: a, b]", printed under message
  std::vector<std::string> tips;   // e.g. "a similar argument exists: '--input'"
  std::string usage;               // "Usage: ..." line (empty: none)
  std::string help_hint;           // "For more information, try '--help'."
  std::string text;                // help or version text for the display kinds
  std::string styled_text;         // the same with terminal styles (empty: same as text)

 private:
  ErrorKind kind_;
  std::string message_;
};

// The parsed values of one command level.
class Matches {
 public:
  struct Value {
    ValueKind kind = ValueKind::Text;
    ValueSource source = ValueSource::Default;
    std::string raw;          // text, path or choice bytes as given
    std::uint64_t number = 0; // Unsigned
    bool flag = false;        // Flag
  };

  bool contains(std::string_view id) const;
  std::optional<ValueSource> value_source(std::string_view id) const;
  const Value* value(std::string_view id) const;

  std::optional<bool> get_flag(std::string_view id) const;
  std::optional<std::string> get_text(std::string_view id) const;  // Text and Choice
  std::optional<std::filesystem::path> get_path(std::string_view id) const;
  std::optional<std::uint8_t> get_u8(std::string_view id) const;
  std::optional<std::uint16_t> get_u16(std::string_view id) const;
  std::optional<std::uint32_t> get_u32(std::string_view id) const;
  std::optional<std::uint64_t> get_u64(std::string_view id) const;

  // For record readers: the value, the missing-argument error when absent, or a type
  // mismatch when the id was declared with another kind.
  Result<bool, ParseError> require_flag(std::string_view id) const;
  Result<std::string, ParseError> require_text(std::string_view id) const;
  Result<std::filesystem::path, ParseError> require_path(std::string_view id) const;
  Result<std::uint8_t, ParseError> require_u8(std::string_view id) const;
  Result<std::uint16_t, ParseError> require_u16(std::string_view id) const;
  Result<std::uint32_t, ParseError> require_u32(std::string_view id) const;
  Result<std::uint64_t, ParseError> require_u64(std::string_view id) const;
  // For record readers' optional fields: empty when no value is stored, a type mismatch when
  // the id was declared with another kind (never a silently dropped value).
  Result<std::optional<std::string>, ParseError> optional_text(std::string_view id) const;
  Result<std::optional<std::filesystem::path>, ParseError> optional_path(
      std::string_view id) const;

  // The chosen subcommand, if any.
  const Matches* subcommand_matches() const;
  Matches* subcommand_matches();
  // Moves the chosen subcommand out (name, matches); empty when there is none or it was taken.
  std::optional<std::pair<std::string, Matches>> take_subcommand();

  // Used by the parser.
  void set(std::string id, Value v);
  void set_subcommand(std::string name, Matches m);
  const std::vector<std::pair<std::string, Value>>& values() const { return values_; }

 private:
  std::vector<std::pair<std::string, Value>> values_;  // declaration order
  std::vector<std::pair<std::string, Matches>> sub_;   // zero or one entry
};

// The file name of argv[0] ("/usr/bin/quvar" -> "quvar").
std::string program_name(std::string_view argv0);

// Parses args (args[0] is the program path). Help, version and every parse error come back
// as a ParseError already formatted (usage line, tips).
Result<Matches, ParseError> try_parse(const Command& root, const std::vector<std::string>& args);
// For main: parses argv; help, version and errors are printed and end the process.
Matches parse_or_exit(const Command& root, int argc, const char* const* argv);

// Help text of the command reached by path (names below the root; empty: the root).
// long_form chooses long_about over about. Returns nothing for an unknown path.
std::optional<std::string> render_help(const Command& root, const std::vector<std::string>& path,
                                       bool long_form, std::string_view bin_name,
                                       bool styled = false);

enum class Shell : std::uint8_t { Bash, Zsh, Fish, PowerShell };
// A completion script for the whole tree, completing the program bin_name.
std::string render_completion(const Command& root, Shell shell, std::string_view bin_name);
// What a man page holds besides its command.
struct ManPageParts {
  // How the command is typed ("quvar keys" on the page quvar-keys); empty: its name.
  std::string command_line;
  // The footer's source ("quvar 1.2.0"); empty: the name and the version of cmd.
  std::string source;
  // Subcommands listed by the pages of their own, "{name}-{sub}(1)", in place of being
  // described in full (with their options) on this page.
  bool subcommand_pages = false;
  // Options of an enclosing command accepted here too (the root's global options).
  std::vector<Arg> global_options;
  // Sections of the page's own, after the examples: a filled paragraph, then tagged items.
  struct Section {
    std::string title;
    std::string text;
    std::vector<std::pair<std::string, std::string>> items;  // term, description
  };
  std::vector<Section> sections;
  // Other pages named under SEE ALSO, as "quvar(1)".
  std::vector<std::string> see_also;
};
// A roff man page (section 1) of cmd, treated as a root: its name heads the page; its
// arguments and options follow, then each subcommand (at any depth) with its own, then the
// global options and cmd's examples.
// The subcommand "help" that the parser adds is left out (the -h option covers it).
std::string render_man_page(const Command& cmd, const ManPageParts& parts = {});

// Jaro similarity of two texts, 0..1 (the "did you mean" tips use > 0.7).
double jaro_similarity(std::string_view a, std::string_view b);

}  // namespace quvar::cli
