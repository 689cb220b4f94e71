// Parsing a command line against the prepared tree.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "parser/internal.hpp"
#include "quvar/common/terminal_text.hpp"
#include "quvar/common/utf8.hpp"

namespace quvar::cli {

namespace {

using detail::join;
using detail::Style;

// One entry per command on the chosen path, root first; the parser always works on the last.
// next_positional also gates subcommand names: once a positional is taken, later tokens are never
// looked up as subcommands.
struct Level {
  const Command* cmd = nullptr;
  std::string prefix;  // "quvar keys generate": what usage calls this command
  Matches m;
  std::size_t next_positional = 0;
  bool given = false;  // a value came from the command line at this level
  bool from_env = false;
  std::set<std::string> seen;
};

// An argument quoted in an error: a line break or escape in it must not forge or hide a line.
std::string shown(std::string_view raw) { return escape_control(utf8_lossy(raw)); }

// "-5" and "-12" qualify, but "-" and "-5a" do not, so negative numbers reach value and positional
// handling instead of short-option parsing.
bool looks_negative_number(std::string_view s) {
  return s.size() > 1 && s[0] == '-' &&
         std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The most similar candidate above 0.7; on a tie the later one.
std::optional<std::string> similar(std::string_view typed,
                                   const std::vector<std::string>& candidates) {
  // The score must be strictly above 0.7, and >= lets a later candidate with an equal score
  // replace an earlier one.
  std::optional<std::string> best;
  double best_score = 0.7;
  for (const std::string& c : candidates) {
    double s = jaro_similarity(typed, c);
    if (s > 0.7 && s >= best_score) {
      best_score = s;
      best = c;
    }
  }
  return best;
}

// Empty when the text is a decimal number in range; else the cause.
std::optional<std::string> parse_unsigned(std::string_view s, unsigned bits, std::uint64_t& out) {
  // Digits are still scanned after an overflow, so "99999999999999999999x" reports an invalid
  // digit rather than a number that is too large.
  if (s.empty()) return "cannot parse integer from empty string";
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    if (!overflow) v = v * 10 + d;
  }
  if (overflow) return "number too large to fit in target type";
  // The 64-bit case is skipped because shifting by 64 is undefined; the overflow check above
  // already bounds it. With bits 8, "256" gives "256 is not in 0..=255".
  if (bits < 64) {
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    if (v > max) return std::string(s) + " is not in 0..=" + std::to_string(max);
  }
  out = v;
  return std::nullopt;
}

}  // namespace

namespace detail {

// Checks and converts one value of an argument.
Result<Matches::Value, ParseError> convert(const Arg& a, std::string_view raw, ValueSource src) {
  // Builds the stored value from the argument's declared kind, and tags it with where it came from
  // so merge_globals can rank it.
  Matches::Value v;
  v.kind = a.kind();
  v.source = src;
  auto no_value = [&] {
    return ParseError(ErrorKind::NoValue,
                      "a value is required for '" + a.display() + "' but none was supplied");
  };
  switch (a.kind()) {
    // Raw text is ignored; a flag that is present is always true.
    case ValueKind::Flag:
      v.flag = true;
      return v;
    case ValueKind::Path:
      // An empty path, such as "--out=", is refused as a missing value, while empty text is
      // accepted below.
      if (raw.empty()) return Err{no_value()};
      v.raw = std::string(raw);
      return v;
    case ValueKind::Text:
      if (!utf8_valid(raw)) {
        return Err{ParseError(ErrorKind::InvalidValue, "invalid value '" + shown(raw) +
                                                           "' for '" + a.display() +
                                                           "': invalid UTF-8")};
      }
      v.raw = std::string(raw);
      return v;
    // v.number is written only when the parse succeeds, so a failure leaves nothing half-set in v.
    case ValueKind::Unsigned: {
      if (auto cause = parse_unsigned(raw, a.bits(), v.number)) {
        return Err{ParseError(ErrorKind::InvalidValue, "invalid value '" + shown(raw) +
                                                           "' for '" + a.display() +
                                                           "': " + *cause)};
      }
      return v;
    }
    case ValueKind::Choice: {
      const std::string note = "[possible values: " + join(a.possible_values(), ", ") + "]";
      if (raw.empty()) {
        ParseError e = no_value();
        e.notes.push_back(note);
        return Err{std::move(e)};
      }
      // Matching is exact and case-sensitive, and invalid UTF-8 never matches. The suggestion is
      // computed from the escaped text the user sees.
      if (utf8_valid(raw)) {
        for (const std::string& c : a.possible_values()) {
          if (c == raw) {
            v.raw = c;
            return v;
          }
        }
      }
      const std::string text = shown(raw);
      ParseError e(ErrorKind::InvalidValue,
                   "invalid value '" + text + "' for '" + a.display() + "'");
      e.notes.push_back(note);
      if (auto s = similar(text, a.possible_values()))
        e.tips.push_back("a similar value exists: '" + *s + "'");
      return Err{std::move(e)};
    }
  }
  // Reached only for a kind not handled by the switch.
  return Err{no_value()};
}

}  // namespace detail

namespace {

class Parser {
 public:
  Parser(const Command& prepared, std::string bin) : root_(prepared), bin_(std::move(bin)) {}

  // args[0] is the program name and is skipped. The order of tests matters: a lone "--" ends
  // options once, after which every token is positional and no subcommand is recognised. A lone
  // "-" falls through to positional handling.
  Result<Matches, ParseError> run(const std::vector<std::string>& args) {
    levels_.push_back(Level{&root_, bin_});
    bool options_ended = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& tok = args[i];
      // The reference is refetched on every token because pushing a level can reallocate levels_.
      // After a push_back, L must not be used, which is why that branch continues immediately.
      Level& L = levels_.back();
      if (!options_ended && tok == "--") {
        options_ended = true;
        continue;
      }
      if (!options_ended && tok.size() > 2 && tok.compare(0, 2, "--") == 0) {
        if (auto e = long_option(L, args, i)) return Err{std::move(*e)};
        continue;
      }
      if (!options_ended && tok.size() > 1 && tok[0] == '-' && !looks_negative_number(tok)) {
        if (auto e = short_cluster(L, args, i)) return Err{std::move(*e)};
        continue;
      }
      // A subcommand name, or a positional value.
      if (!options_ended && !L.cmd->subcommands().empty() && L.next_positional == 0) {
        // Only the parser's own "help" subcommand is intercepted here; a user-defined "help" is
        // entered like any other subcommand.
        if (tok == detail::kHelpCommand && is_auto_help(*L.cmd))
          return Err{help_command(args, i + 1)};
        if (const Command* sub = L.cmd->find_subcommand(tok)) {
          levels_.push_back(Level{sub, L.prefix + " " + tok});
          continue;
        }
      }
      if (auto e = positional(L, tok)) return Err{std::move(*e)};
    }
    return finish();
  }

 private:
  const Command& root_;
  std::string bin_;
  std::vector<Level> levels_;

  // The automatic help subcommand is added after recursion in prepare(), so it never receives the
  // help flag. That absence is what identifies it.
  static bool is_auto_help(const Command& cmd) {
    // The parser's own "help" subcommand is added last and has no -h of its own.
    const Command* h = cmd.find_subcommand(detail::kHelpCommand);
    return h && !h->find_arg(detail::kHelpId);
  }

  // Places the usage line of the level where the error arose, using that level's full prefix.
  ParseError located(const Level& L, ParseError e) const {
    e.usage = "Usage: " + detail::usage_line(*L.cmd, L.prefix, Style{});
    e.help_hint = "For more information, try '--help'.";
    return e;
  }

  ParseError fail(const Level& L, ErrorKind kind, std::string msg) const {
    return located(L, ParseError(kind, std::move(msg)));
  }

  // Both plain and styled help are built now, because the output stream, and so the styling, is
  // chosen only later by render().
  ParseError display_help(const Command& cmd, const std::string& prefix, bool long_form,
                          ErrorKind kind = ErrorKind::DisplayHelp) const {
    ParseError e(kind, "");
    e.text = detail::help_text(cmd, prefix, long_form, Style{false});
    e.styled_text = detail::help_text(cmd, prefix, long_form, Style{true});
    return e;
  }

  // Walks the remaining arguments as a subcommand path. For example, "quvar help keys generate"
  // yields long help for generate with the prefix "quvar keys generate". An unknown name is
  // reported against the deepest command matched so far.
  ParseError help_command(const std::vector<std::string>& args, std::size_t from) const {
    const Level& L = levels_.back();
    const Command* cur = L.cmd;
    std::string prefix = L.prefix;
    for (std::size_t i = from; i < args.size(); ++i) {
      const Command* next = cur->find_subcommand(args[i]);
      if (!next) {
        Level at{cur, prefix};
        return unknown_subcommand(at, args[i]);
      }
      cur = next;
      prefix += " " + args[i];
    }
    return display_help(*cur, prefix, true);
  }

  // Suggestions come from the subcommand names at this level, which include the automatic "help".
  ParseError unknown_subcommand(const Level& L, const std::string& tok) const {
    ParseError e = fail(L, ErrorKind::InvalidSubcommand, "unrecognized subcommand '" + shown(tok) + "'");
    std::vector<std::string> names;
    for (const Command& s : L.cmd->subcommands()) names.push_back(s.name());
    if (auto s = similar(shown(tok), names))
      e.tips.push_back("a similar subcommand exists: '" + *s + "'");
    return e;
  }

  std::optional<ParseError> unknown_argument(const Level& L, const std::string& shown_name,
                                             bool is_long) const {
    ParseError e =
        fail(L, ErrorKind::UnknownArgument, "unexpected argument '" + shown_name + "' found");
    // Only long options get a suggestion; substr(2) drops the leading "--" so the comparison is
    // with bare long names.
    if (is_long) {
      std::vector<std::string> names;
      for (const Arg& a : L.cmd->args())
        if (a.long_name()) names.push_back(*a.long_name());
      if (auto s = similar(shown_name.substr(2), names))
        e.tips.push_back("a similar argument exists: '--" + *s + "'");
    }
    return e;
  }

  // The repeat check runs before conversion, so a second use of a non-repeatable argument fails
  // even with an identical value. A repeatable one is overwritten by set(), so the last value
  // wins.
  std::optional<ParseError> store(Level& L, const Arg& a, std::string_view raw) {
    if (L.seen.count(a.id()) && !a.is_repeatable()) {
      return fail(L, ErrorKind::ArgumentRepeated,
                  "the argument '" + a.display() + "' cannot be used multiple times");
    }
    auto v = detail::convert(a, raw, ValueSource::CommandLine);
    if (!v) return located(L, std::move(v).error());
    // An id is marked seen only after a successful conversion.
    L.seen.insert(a.id());
    L.given = true;
    L.m.set(a.id(), std::move(*v));
    return std::nullopt;
  }

  // The value of an option written without "=": the next argument unless it looks like
  // another option ("-" alone and negative numbers are values).
  std::optional<ParseError> take_value(Level& L, const Arg& a,
                                       const std::vector<std::string>& args, std::size_t& i) {
    // The next argument is consumed as the value when it is empty, does not start with '-', is "-"
    // alone, or is a negative number. Advancing i makes run() skip it.
    if (i + 1 < args.size()) {
      const std::string& next = args[i + 1];
      if (next.empty() || next[0] != '-' || next == "-" || looks_negative_number(next)) {
        ++i;
        return store(L, a, next);
      }
    }
    ParseError e = fail(L, ErrorKind::NoValue,
                        "a value is required for '" + a.display() + "' but none was supplied");
    if (!a.possible_values().empty())
      e.notes.push_back("[possible values: " + join(a.possible_values(), ", ") + "]");
    // The "--name=value" tip is offered only when there is a following argument and the option has
    // a long name.
    if (i + 1 < args.size() && a.long_name()) {
      const std::string next = shown(args[i + 1]);
      e.tips.push_back("to pass '" + next + "' as a value, use '--" + *a.long_name() + "=" +
                       next + "'");
    }
    return e;
  }

  // Help and version end parsing as soon as they are met, before later tokens or required
  // arguments are checked. -h gives the short help and --help the long one.
  std::optional<ParseError> special(const Level& L, const Arg& a, bool long_form) const {
    if (detail::is_help_arg(a)) return display_help(*L.cmd, L.prefix, long_form);
    if (detail::is_version_arg(a)) {
      ParseError e(ErrorKind::DisplayVersion, "");
      // version() is dereferenced safely only because prepare() adds the version flag just for
      // commands that declare a version.
      e.text = L.cmd->name() + " " + *L.cmd->version() + "\n";
      return e;
    }
    return std::nullopt;
  }

  std::optional<ParseError> long_option(Level& L, const std::vector<std::string>& args,
                                        std::size_t& i) {
    const std::string& tok = args[i];
    const std::size_t eq = tok.find('=');
    // The name is the text between "--" and the first '=', so "--level=a=b" gives the name "level"
    // and the value "a=b".
    const std::string name = tok.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const Arg* arg = nullptr;
    for (const Arg& a : L.cmd->args())
      if (!a.is_positional() && a.long_name() && *a.long_name() == name) arg = &a;
    if (!arg) return unknown_argument(L, shown(tok.substr(0, eq)), true);
    if (auto s = special(L, *arg, true)) return s;
    if (arg->is_flag()) {
      if (eq != std::string::npos) {
        return fail(L, ErrorKind::UnexpectedValue,
                    "unexpected value '" + shown(tok.substr(eq + 1)) + "' for '--" + name +
                        "' found; no more were expected");
      }
      return store(L, *arg, "");
    }
    // "--name=" passes an empty value, which convert accepts for text and rejects for paths and
    // choices.
    if (eq != std::string::npos) return store(L, *arg, std::string_view(tok).substr(eq + 1));
    return take_value(L, *arg, args, i);
  }

  // Handles a cluster such as "-abc" by storing a, b and c as flags. The first non-flag takes the
  // rest of the token: "-ofile" and "-o=file" both give "file", "-o=" gives an empty value, and a
  // bare "-o" takes the next argument.
  std::optional<ParseError> short_cluster(Level& L, const std::vector<std::string>& args,
                                          std::size_t& i) {
    const std::string& tok = args[i];
    for (std::size_t j = 1; j < tok.size(); ++j) {
      const char c = tok[j];
      const Arg* arg = nullptr;
      for (const Arg& a : L.cmd->args())
        if (!a.is_positional() && a.short_name() && *a.short_name() == c) arg = &a;
      if (!arg) {
        // Report the whole character when it is a multi-byte one.
        std::size_t len = 1;
        // UTF-8 continuation bytes have the form 10xxxxxx; counting them keeps a multi-byte
        // character whole in the error message.
        while (j + len < tok.size() && (static_cast<unsigned char>(tok[j + len]) & 0xC0) == 0x80)
          ++len;
        return unknown_argument(L, "-" + shown(tok.substr(j, len)), false);
      }
      if (auto s = special(L, *arg, false)) return s;
      if (arg->is_flag()) {
        if (auto e = store(L, *arg, "")) return e;
        continue;
      }
      std::string_view rest = std::string_view(tok).substr(j + 1);
      if (!rest.empty() && rest[0] == '=') rest.remove_prefix(1);
      if (!rest.empty() || j + 1 < tok.size()) return store(L, *arg, rest);
      return take_value(L, *arg, args, i);
    }
    return std::nullopt;
  }

  // Tokens fill positional arguments in declaration order, one each. An extra token at a command
  // that has subcommands and no positionals filled is reported as an unknown subcommand.
  std::optional<ParseError> positional(Level& L, const std::string& tok) {
    std::size_t k = 0;
    for (const Arg& a : L.cmd->args()) {
      if (!a.is_positional()) continue;
      if (k++ == L.next_positional) {
        ++L.next_positional;
        return store(L, a, tok);
      }
    }
    if (!L.cmd->subcommands().empty() && L.next_positional == 0)
      return unknown_subcommand(L, tok);
    return fail(L, ErrorKind::UnknownArgument, "unexpected argument '" + shown(tok) + "' found");
  }

  // Fills the gaps at each level in the order environment, then default, then false for flags. The
  // parser's own help and version flags are skipped, so they never appear in the matches. Required
  // arguments are checked after this, so a default or environment value satisfies them.
  Result<Matches, ParseError> finish() {
    for (std::size_t idx = 0; idx < levels_.size(); ++idx) {
      Level& L = levels_[idx];
      for (const Arg& a : L.cmd->args()) {
        if (detail::is_parser_arg(a) || L.m.contains(a.id())) continue;
        if (a.env_value()) {
          auto v = detail::convert(a, *a.env_value(), ValueSource::Env);
          if (!v) return Err{located(L, std::move(v).error())};
          L.m.set(a.id(), std::move(*v));
          L.from_env = true;
        } else if (a.default_value()) {
          auto v = detail::convert(a, *a.default_value(), ValueSource::Default);
          if (!v) return Err{located(L, std::move(v).error())};
          L.m.set(a.id(), std::move(*v));
        } else if (a.is_flag()) {
          Matches::Value v;
          v.kind = ValueKind::Flag;
          L.m.set(a.id(), v);
        }
      }
      const bool last = idx + 1 == levels_.size();
      // Subcommand requirements apply only to the deepest level, the one where parsing stopped
      // without choosing a subcommand.
      if (last && !L.cmd->subcommands().empty()) {
        // Tracked per level, so for "quvar keys" with nothing given at the keys level, help is
        // shown even if the root level received options.
        if (L.cmd->is_help_without_args() && !L.given && !L.from_env)
          return Err{display_help(*L.cmd, L.prefix, false, ErrorKind::HelpWithoutArgs)};
        if (L.cmd->is_subcommand_required()) {
          ParseError e = fail(L, ErrorKind::MissingSubcommand,
                              "'" + L.prefix + "' requires a subcommand but one was not provided");
          std::vector<std::string> names;
          for (const Command& s : L.cmd->subcommands()) names.push_back(s.name());
          e.notes.push_back("[subcommands: " + join(names, ", ") + "]");
          return Err{std::move(e)};
        }
      }
      std::vector<std::string> missing;
      for (const Arg& a : L.cmd->args())
        if (a.is_required() && !L.m.contains(a.id())) missing.push_back(a.display());
      if (!missing.empty()) {
        ParseError e = fail(L, ErrorKind::MissingRequired,
                            "the following required arguments were not provided:");
        for (const std::string& d : missing) e.notes.push_back(d);
        return Err{std::move(e)};
      }
    }
    merge_globals();
    // Nesting runs from the deepest level upward, so each level's matches already contain their
    // child before being moved into the parent; levels_ always holds at least the root pushed by
    // run().
    for (std::size_t idx = levels_.size() - 1; idx > 0; --idx)
      levels_[idx - 1].m.set_subcommand(levels_[idx].cmd->name(), std::move(levels_[idx].m));
    return std::move(levels_.front().m);
  }

  // One value per global id along the chosen path: command line > environment > default,
  // the deeper level on a tie; stored at every level.
  void merge_globals() {
    std::vector<std::string> ids;
    for (const Level& L : levels_)
      for (const Arg& a : L.cmd->args())
        if (a.is_global() && std::find(ids.begin(), ids.end(), a.id()) == ids.end())
          ids.push_back(a.id());
    for (const std::string& id : ids) {
      const Matches::Value* best = nullptr;
      for (const Level& L : levels_) {
        const Matches::Value* v = L.m.value(id);
        // Levels are scanned root first and >= lets a later level win, so on an equal source the
        // deeper level's value is kept.
        if (v && (!best || v->source >= best->source)) best = v;
      }
      if (!best) continue;
      // Copied because set() below can reallocate a level's storage, which would leave best
      // dangling.
      const Matches::Value winner = *best;
      for (Level& L : levels_) {
        const Arg* own = L.cmd->find_arg(id);
        // A level whose own argument with this id has another kind keeps its own value.
        if (own && own->kind() != winner.kind) continue;
        L.m.set(id, winner);
      }
    }
  }
};

}  // namespace

// Only '/' separates directories. For example, "/usr/bin/quvar" gives "quvar", and "dir/" gives an
// empty name, which try_parse replaces with the root's name.
std::string program_name(std::string_view argv0) {
  const std::size_t slash = argv0.find_last_of('/');
  std::string name(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
  return name;
}

// The tree is prepared afresh on each call from a copy, and the program name is made valid UTF-8
// because it is printed in usage and help.
Result<Matches, ParseError> try_parse(const Command& root, const std::vector<std::string>& args) {
  Command prepared = detail::prepare_tree(root);
  std::string bin = args.empty() ? root.name() : program_name(args.front());
  if (bin.empty()) bin = root.name();
  Parser p(prepared, utf8_lossy(bin));
  return p.run(args);
}

Matches parse_or_exit(const Command& root, int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  auto r = try_parse(root, args);
  // exit() ends the process, so value() is reached only on success.
  if (!r) r.error().exit();
  return std::move(r).value();
}

}  // namespace quvar::cli
