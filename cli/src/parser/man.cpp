// roff man pages (section 1) rendered from a command treated as a root.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "parser/internal.hpp"
#include "quvar/common/utf8.hpp"

namespace quvar::cli {

namespace {

// The code point of the UTF-8 sequence starting at s[i]; i is left on its last byte.
std::uint32_t decode_at(const std::string& s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  std::uint32_t cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
  for (int k = 1; k < len && i + 1 < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F);
  return cp;
}

std::string special(std::uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(cp));
  return buf;
}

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
      out += special(decode_at(s, i));
    }
  }
  return out;
}

// What a terminal without the glyph shows instead (man in the C locale renders for ASCII):
// a spelling for the symbols the texts use, nothing for decorations (pictographs,
// dingbats, variation selectors). Others are left to groff's own fallbacks.
std::optional<std::string> fallback(std::uint32_t cp) {
  switch (cp) {
    case 0x00D7:
      return "x";
    case 0x03C4:
      return "tau";
    case 0x2014:
      return "\\-\\-";
    case 0x2016:
      return "||";
    case 0x2022:
      return "o";
    case 0x2026:
      return "...";
    case 0x2192:
      return "\\->";
    case 0x2500:
      return "\\-";
    default:
      break;
  }
  if ((cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
      (cp >= 0x1F000 && cp <= 0x1FAFF))
    return "";
  return std::nullopt;
}

// Fallback definitions for the special characters a rendered page uses; groff takes them
// only where the output device lacks the glyph.
std::string fallbacks(const std::string& body) {
  std::set<std::uint32_t> used;
  for (std::size_t at = 0; (at = body.find("\\[u", at)) != std::string::npos; at += 3) {
    const std::size_t end = body.find(']', at);
    if (end == std::string::npos) break;
    used.insert(
        static_cast<std::uint32_t>(std::stoul(body.substr(at + 3, end - at - 3), nullptr, 16)));
  }
  std::string out;
  for (std::uint32_t cp : used) {
    const auto text = fallback(cp);
    if (!text) continue;
    out += ".if \\n(.g .fchar " + special(cp) + (text->empty() ? "" : " " + *text) + "\n";
  }
  return out;
}

// Text kept as written (no filling), so examples keep their layout; blank lines stay.
std::string roff_block(std::string_view s) {
  std::string out = ".nf\n";
  std::string line;
  std::istringstream in{std::string(s)};
  while (std::getline(in, line)) out += line.empty() ? "\n" : roff(line) + "\n";
  return out + ".fi\n";
}

// A command's description: its long text kept as written, else its one-line about.
std::string description(const Command& cmd) {
  if (!cmd.long_about().empty()) return roff_block(cmd.long_about());
  if (!cmd.about().empty()) return roff(cmd.about()) + "\n";
  return "";
}

std::string bold(std::string_view s) {
  return "\\fB" + roff(s) + "\\fR";
}
std::string italic(std::string_view s) {
  return "\\fI" + roff(s) + "\\fR";
}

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

bool is_help_command(const Command& c) {
  return c.name() == detail::kHelpCommand;
}

bool has_subcommands(const Command& cmd) {
  for (const Command& s : cmd.subcommands())
    if (!is_help_command(s)) return true;
  return false;
}

// The usage form, as help shows it: optional options folded into [options], then the
// required options, the positionals and the subcommand slot.
std::string synopsis(const Command& cmd, std::string_view typed) {
  std::string out = bold(typed);
  bool optional_options = false;
  for (const Arg& a : cmd.args()) optional_options |= !a.is_positional() && !a.is_required();
  if (optional_options) out += " [" + italic("options") + "]";
  for (const Arg& a : cmd.args())
    if (!a.is_positional() && a.is_required()) out += " " + synopsis_arg(a);
  for (const Arg& a : cmd.args())
    if (a.is_positional()) out += " " + synopsis_arg(a);
  if (has_subcommands(cmd))
    out += " " + std::string(cmd.is_subcommand_required() ? "<" : "[") + italic("command") +
           (cmd.is_subcommand_required() ? ">" : "]");
  return out + "\n";
}

// One tagged paragraph per argument: its forms, then help, default, possible values, and
// the environment variable that stands in for it.
std::string arg_item(const Arg& a) {
  std::string head;
  if (a.is_positional()) {
    head = synopsis_arg(a);
  } else {
    if (a.short_name()) head += bold(std::string("-") + *a.short_name());
    if (a.short_name() && a.long_name()) head += ", ";
    if (a.long_name()) head += bold("--" + *a.long_name());
    if (!a.is_flag()) head += " " + italic("<" + a.value_name() + ">");
  }
  std::string o = ".TP\n" + head + "\n";
  std::string body = roff(a.help());
  if (a.default_value()) body += " [default: " + roff(*a.default_value()) + "]";
  if (!a.possible_values().empty()) {
    std::string pv;
    for (const std::string& v : a.possible_values()) pv += (pv.empty() ? "" : ", ") + roff(v);
    body += "\n.br\n[\\fIpossible values: \\fR" + pv + "]";
  }
  o += body + "\n";
  if (a.env_name())
    o += ".RS\nMay also be specified with the " + bold(*a.env_name()) +
         " environment variable.\n.RE\n";
  return o;
}

// The after-help text; a first line that only repeats the section's title is dropped.
std::string examples_text(std::string_view after_help) {
  constexpr std::string_view kOwnTitle = "EXAMPLES:\n";
  if (after_help.substr(0, kOwnTitle.size()) == kOwnTitle)
    after_help.remove_prefix(kOwnTitle.size());
  return roff_block(after_help);
}

// One subcommand in full, below the page's COMMANDS heading, then its own subcommands.
// Options that the page's command already lists as global ones are not repeated.
void render_subcommand(std::ostringstream& o, const Command& cmd, const std::string& typed,
                       const Command& page) {
  o << ".SS \"" << roff(typed) << "\"\n" << description(cmd);
  o << ".PP\n" << synopsis(cmd, typed);
  for (const Arg& a : cmd.args())
    if (a.is_positional()) o << arg_item(a);
  for (const Arg& a : cmd.args()) {
    if (a.is_positional() || detail::is_parser_arg(a)) continue;
    if (a.is_global()) {
      const Arg* own = page.find_arg(a.id());
      if (own && own->is_global()) continue;
    }
    o << arg_item(a);
  }
  if (!cmd.after_help().empty()) o << ".PP\n" << roff_block(cmd.after_help());
  for (const Command& s : cmd.subcommands())
    if (!is_help_command(s)) render_subcommand(o, s, typed + " " + s.name(), page);
}

}  // namespace

std::string render_man_page(const Command& cmd_in, const ManPageParts& parts) {
  const Command cmd = detail::prepare_tree(cmd_in);
  const std::string typed = parts.command_line.empty() ? cmd.name() : parts.command_line;
  std::ostringstream o;
  std::string version;
  if (cmd.version()) version = cmd.version()->substr(0, cmd.version()->find('\n'));
  const std::string source =
      parts.source.empty() ? cmd.name() + (version.empty() ? "" : " " + version) : parts.source;
  o << ".TH " << roff(cmd.name()) << " 1 \"\" \"" << roff(source) << "\"\n";

  o << ".SH NAME\n" << roff(cmd.name());
  if (!cmd.about().empty()) o << " \\- " << roff(cmd.about());
  o << "\n";

  o << ".SH SYNOPSIS\n" << synopsis(cmd, typed);
  if (!parts.subcommand_pages) {
    // One usage line per subcommand that runs something.
    auto lines = [&](auto& self, const Command& c, const std::string& path) -> void {
      for (const Command& s : c.subcommands()) {
        if (is_help_command(s)) continue;
        o << ".br\n" << synopsis(s, path + " " + s.name());
        self(self, s, path + " " + s.name());
      }
    };
    lines(lines, cmd, typed);
  }

  if (const std::string d = description(cmd); !d.empty()) o << ".SH DESCRIPTION\n" << d;

  bool any_positional = false;
  for (const Arg& a : cmd.args()) any_positional = any_positional || a.is_positional();
  if (any_positional) {
    o << ".SH ARGUMENTS\n";
    for (const Arg& a : cmd.args())
      if (a.is_positional()) o << arg_item(a);
  }

  bool any_option = false;
  for (const Arg& a : cmd.args()) any_option = any_option || !a.is_positional();
  if (any_option) {
    o << ".SH OPTIONS\n";
    for (const Arg& a : cmd.args())
      if (!a.is_positional()) o << arg_item(a);
  }

  if (has_subcommands(cmd)) {
    o << ".SH COMMANDS\n";
    for (const Command& s : cmd.subcommands()) {
      if (is_help_command(s)) continue;
      if (parts.subcommand_pages) {
        o << ".TP\n" << bold(cmd.name() + "-" + s.name()) << "(1)\n";
        if (!s.about().empty()) o << roff(s.about()) << "\n";
      } else {
        render_subcommand(o, s, typed + " " + s.name(), cmd);
      }
    }
  }

  if (!parts.global_options.empty()) {
    o << ".SH \"GLOBAL OPTIONS\"\n"
      << "Accepted before or after the command names. Where a command has an option of the "
         "same name or letter, its own option is the one used there.\n";
    for (const Arg& g : parts.global_options) {
      bool shadowed = false;
      for (const Arg& a : cmd.args()) {
        shadowed |= a.id() == g.id() ||
                    (a.long_name() && g.long_name() && *a.long_name() == *g.long_name()) ||
                    (a.short_name() && g.short_name() && *a.short_name() == *g.short_name());
      }
      if (!shadowed) o << arg_item(g);
    }
  }

  if (!cmd.after_help().empty()) o << ".SH EXAMPLES\n" << examples_text(cmd.after_help());
  for (const ManPageParts::Section& s : parts.sections) {
    o << ".SH \"" << roff(s.title) << "\"\n";
    if (!s.text.empty()) o << roff(s.text) << "\n";
    for (const auto& [term, text] : s.items)
      o << ".TP\n" << roff(term) << "\n" << roff(text) << "\n";
  }
  if (!version.empty()) o << ".SH VERSION\nv" << roff(version) << "\n";
  if (!cmd.author().empty()) o << ".SH AUTHORS\n" << roff(cmd.author()) << "\n";
  if (!parts.see_also.empty()) {
    o << ".SH \"SEE ALSO\"\n";
    for (std::size_t i = 0; i < parts.see_also.size(); ++i) {
      const std::string& ref = parts.see_also[i];
      const std::size_t paren = ref.find('(');
      o << bold(ref.substr(0, paren)) << roff(paren == std::string::npos ? "" : ref.substr(paren))
        << (i + 1 < parts.see_also.size() ? ",\n" : "\n");
    }
  }

  const std::string body = o.str();
  return ".ie \\n(.g .ds Aq \\(aq\n.el .ds Aq '\n" + fallbacks(body) + body;
}

}  // namespace quvar::cli
