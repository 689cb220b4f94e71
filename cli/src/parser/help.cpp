// Help and usage texts. One layout: about, Usage line, then Commands, Arguments and Options
// sections with aligned columns, then the after-help text.
#include <algorithm>

#include "parser/internal.hpp"

namespace quvar::cli {
namespace detail {

namespace {

// Display width in terminal cells: code points (the tree's texts have no wide characters
// in the left column).
std::size_t width(std::string_view s) {
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two-byte "é" counts as
  // one cell.
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Adds notes in the fixed order default, env, possible values. A default of "3" with env "N" gives
// " [default: 3] [env: N]", and the result is empty when none are set.
std::string notes_of(const Arg& a) {
  std::string out;
  if (a.default_value()) out += " [default: " + *a.default_value() + "]";
  if (a.env_name()) out += " [env: " + *a.env_name() + "]";
  if (!a.possible_values().empty())
    out += " [possible values: " + join(a.possible_values(), ", ") + "]";
  return out;
}

// The plain left text is kept because style escape codes add bytes that take no terminal width.
// Padding is always measured on the plain text.
struct Row {
  std::string left;         // plain, for width
  std::string left_styled;  // with styles
  std::string right;
};

Row option_row(const Arg& a, const Style& st) {
  std::string plain = "  ";
  std::string styled = "  ";
  if (a.short_name()) {
    std::string s = std::string("-") + *a.short_name();
    plain += s;
    styled += st.bold(s);
    if (a.long_name()) {
      plain += ", ";
      styled += ", ";
    }
  } else {
    // Four spaces stand in for "-x, ", so long names line up, as in "  -v, --verbose" and "
    // --name <NAME>".
    plain += "    ";
    styled += "    ";
  }
  if (a.long_name()) {
    std::string l = "--" + *a.long_name();
    plain += l;
    styled += st.bold(l);
  }
  if (!a.is_flag()) {
    std::string v = " <" + a.value_name() + ">";
    plain += v;
    styled += v;
  }
  return {plain, styled, a.help() + notes_of(a)};
}

Row positional_row(const Arg& a, const Style& st) {
  std::string name = a.is_required() ? "<" + a.value_name() + ">" : "[" + a.value_name() + "]";
  return {"  " + name, "  " + st.bold(name), a.help() + notes_of(a)};
}

// col must be at least every row's plain left width, since the padding is an unsigned subtraction.
// Rows with no help text get no trailing padding.
void emit_rows(std::string& out, const std::vector<Row>& rows, std::size_t col) {
  for (const Row& r : rows) {
    out += r.left_styled;
    if (!r.right.empty()) {
      out += std::string(col - width(r.left), ' ');
      out += r.right;
    }
    out += "\n";
  }
}

}  // namespace

// The order is the prefix, then [OPTIONS] if any non-positional argument is optional, then
// required options, then positionals in declaration order, then the command slot. An example is
// "quvar keys [OPTIONS] <FILE> <COMMAND>".
std::string usage_line(const Command& cmd, std::string_view prefix, const Style& st) {
  std::vector<std::string> parts;
  parts.push_back(st.bold(prefix));
  bool optional_options = false;
  for (const Arg& a : cmd.args())
    if (!a.is_positional() && !a.is_required()) optional_options = true;
  if (optional_options) parts.push_back("[OPTIONS]");
  for (const Arg& a : cmd.args())
    if (!a.is_positional() && a.is_required()) parts.push_back(a.display());
  for (const Arg& a : cmd.args()) {
    if (!a.is_positional()) continue;
    parts.push_back(a.is_required() ? "<" + a.value_name() + ">" : "[" + a.value_name() + "]");
  }
  if (!cmd.subcommands().empty())
    parts.push_back(cmd.is_subcommand_required() ? "<COMMAND>" : "[COMMAND]");
  return join(parts, " ");
}

std::string help_text(const Command& cmd, std::string_view prefix, bool long_form,
                      const Style& st) {
  std::string out;
  // Long help falls back to the short about when no long text is set.
  const std::string& about =
      long_form && !cmd.long_about().empty() ? cmd.long_about() : cmd.about();
  if (!about.empty()) out += about + "\n\n";
  out += st.heading("Usage:") + " " + usage_line(cmd, prefix, st) + "\n";

  if (!cmd.subcommands().empty()) {
    std::size_t col = 0;
    // Command names get a column two spaces past the widest name.
    for (const Command& s : cmd.subcommands()) col = std::max(col, width(s.name()));
    out += "\n" + st.heading("Commands:") + "\n";
    for (const Command& s : cmd.subcommands()) {
      out += "  " + st.bold(s.name());
      if (!s.about().empty()) out += std::string(col - width(s.name()) + 2, ' ') + s.about();
      out += "\n";
    }
  }

  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const Arg& a : cmd.args()) {
    if (a.is_positional())
      positionals.push_back(positional_row(a, st));
    else
      options.push_back(option_row(a, st));
  }
  // Arguments and Options share one column, the widest plain left text plus a two-space gap, so
  // both sections align.
  std::size_t col = 0;
  for (const Row& r : positionals) col = std::max(col, width(r.left));
  for (const Row& r : options) col = std::max(col, width(r.left));
  col += 2;
  if (!positionals.empty()) {
    out += "\n" + st.heading("Arguments:") + "\n";
    emit_rows(out, positionals, col);
  }
  if (!options.empty()) {
    out += "\n" + st.heading("Options:") + "\n";
    emit_rows(out, options, col);
  }
  if (!cmd.after_help().empty()) {
    out += "\n" + cmd.after_help();
    // The after-help text always ends with a newline.
    if (cmd.after_help().back() != '\n') out += "\n";
  }
  return out;
}

// An empty path returns the root itself. Any name that is not found yields null.
const Command* walk(const Command& prepared_root, const std::vector<std::string>& path) {
  const Command* cur = &prepared_root;
  for (const std::string& name : path) {
    cur = cur->find_subcommand(name);
    if (!cur) return nullptr;
  }
  return cur;
}

}  // namespace detail

namespace {

// For example, "quvar" with {"keys", "generate"} becomes "quvar keys generate".
std::string prefix_of(std::string_view bin, const std::vector<std::string>& path) {
  std::string p(bin);
  for (const std::string& n : path) p += " " + n;
  return p;
}

}  // namespace

std::optional<std::string> render_help(const Command& root, const std::vector<std::string>& path,
                                       bool long_form, std::string_view bin_name, bool styled) {
  // The tree is prepared first, so the injected -h/--help and help subcommand are both listed and
  // reachable by walk. cmd points into prepared, so it is used before prepared goes out of scope.
  Command prepared = detail::prepare_tree(root);
  const Command* cmd = detail::walk(prepared, path);
  if (!cmd) return std::nullopt;
  return detail::help_text(*cmd, prefix_of(bin_name, path), long_form, detail::Style{styled});
}

}  // namespace quvar::cli
