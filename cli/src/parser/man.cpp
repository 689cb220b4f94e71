// roff man pages (section 1) rendered from a command treated as a root.
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "parser/internal.hpp"
#include "quvar/common/utf8.hpp"

namespace quvar::cli {

namespace {

// Escapes text for roff: backslashes, hyphens and apostrophes, control characters at line
// starts, and every non-ASCII character as \[uXXXX] (groff does not read raw UTF-8).
std::string roff(std::string_view raw) {
  const std::string s = utf8_lossy(raw);
  std::string out;
  bool line_start = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\'') {
      out += "\\*(Aq";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      std::uint32_t cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
      for (int k = 1; k < len && i + 1 < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F);
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  return out;
}

// Paragraphs of free text: blank lines become paragraph breaks; other lines are kept as
// written (no filling), so examples keep their layout.
std::string roff_block(std::string_view s) {
  std::string out = ".nf\n";
  std::string line;
  std::istringstream in{std::string(s)};
  while (std::getline(in, line)) out += line.empty() ? "\n" : roff(line) + "\n";
  return out + ".fi\n";
}

std::string bold(std::string_view s) { return "\\fB" + roff(s) + "\\fR"; }
std::string italic(std::string_view s) { return "\\fI" + roff(s) + "\\fR"; }

std::string synopsis_arg(const Arg& a) {
  std::string form;
  if (a.is_positional()) {
    form = italic(a.value_name());
    return a.is_required() ? "<" + form + ">" : "[" + form + "]";
  }
  if (a.short_name() && a.long_name())
    form = bold(std::string("-") + *a.short_name()) + "|" + bold("--" + *a.long_name());
  else if (a.long_name())
    form = bold("--" + *a.long_name());
  else
    form = bold(std::string("-") + *a.short_name());
  if (!a.is_flag()) form += " " + italic(a.value_name());
  return a.is_required() ? form : "[" + form + "]";
}

}  // namespace

std::string render_man_page(const Command& cmd_in) {
  const Command cmd = detail::prepare_tree(cmd_in);
  std::ostringstream o;
  std::string version;
  if (cmd.version()) version = cmd.version()->substr(0, cmd.version()->find('\n'));
  o << ".ie \\n(.g .ds Aq \\(aq\n.el .ds Aq '\n";
  o << ".TH " << roff(cmd.name()) << " 1 \"\" \"" << roff(cmd.name())
    << (version.empty() ? "" : " " + roff(version)) << "\"\n";

  o << ".SH NAME\n" << roff(cmd.name());
  if (!cmd.about().empty()) o << " \\- " << roff(cmd.about());
  o << "\n";

  o << ".SH SYNOPSIS\n" << bold(cmd.name());
  for (const Arg& a : cmd.args()) o << " " << synopsis_arg(a);
  if (!cmd.subcommands().empty())
    o << " " << (cmd.is_subcommand_required() ? "<" : "[") << italic("subcommands")
      << (cmd.is_subcommand_required() ? ">" : "]");
  o << "\n";

  o << ".SH DESCRIPTION\n"
    << roff_block(cmd.long_about().empty() ? cmd.about() : cmd.long_about());

  bool any_option = false;
  for (const Arg& a : cmd.args()) any_option = any_option || !a.is_positional();
  if (any_option) {
    o << ".SH OPTIONS\n";
    for (const Arg& a : cmd.args()) {
      if (a.is_positional()) continue;
      o << ".TP\n";
      std::string head;
      if (a.short_name()) head += bold(std::string("-") + *a.short_name());
      if (a.short_name() && a.long_name()) head += ", ";
      if (a.long_name()) head += bold("--" + *a.long_name());
      if (!a.is_flag()) head += " " + italic("<" + a.value_name() + ">");
      o << head << "\n";
      std::string body = roff(a.help());
      if (a.default_value()) body += " [default: " + roff(*a.default_value()) + "]";
      if (!a.possible_values().empty()) {
        std::string pv;
        for (const std::string& v : a.possible_values()) pv += (pv.empty() ? "" : ", ") + roff(v);
        body += "\n.br\n[\\fIpossible values: \\fR" + pv + "]";
      }
      o << body << "\n";
      if (a.env_name())
        o << ".RS\nMay also be specified with the " << bold(*a.env_name())
          << " environment variable.\n.RE\n";
    }
  }

  bool any_positional = false;
  for (const Arg& a : cmd.args()) any_positional = any_positional || a.is_positional();
  if (any_positional) {
    o << ".SH ARGUMENTS\n";
    for (const Arg& a : cmd.args()) {
      if (!a.is_positional()) continue;
      o << ".TP\n" << synopsis_arg(a) << "\n" << roff(a.help()) << "\n";
    }
  }

  if (!cmd.subcommands().empty()) {
    o << ".SH SUBCOMMANDS\n";
    for (const Command& s : cmd.subcommands()) {
      o << ".TP\n" << roff(cmd.name() + "-" + s.name()) << "(1)\n";
      if (!s.about().empty()) o << roff(s.about()) << "\n";
    }
  }

  if (!cmd.after_help().empty()) o << ".SH EXTRA\n" << roff_block(cmd.after_help());
  if (!version.empty()) o << ".SH VERSION\nv" << roff(version) << "\n";
  if (!cmd.author().empty()) o << ".SH AUTHORS\n" << roff(cmd.author()) << "\n";
  return o.str();
}

}  // namespace quvar::cli
