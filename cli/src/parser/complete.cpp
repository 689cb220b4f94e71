// Shell completion scripts derived from the prepared tree: each script finds the command
// path typed so far (skipping option values) and offers that command's options, subcommands
// and value candidates (possible values, file names for paths).
#include <cctype>
#include <sstream>

#include "parser/internal.hpp"

namespace quvar::cli {

namespace {

using detail::join;

// One command of the tree with the names that lead to it from the root; cmd points into the
// prepared tree, which must outlive the list.
struct Node {
  std::vector<std::string> path;  // names below the root
  const Command* cmd;
};

// Depth first, each command before its subcommands; the root comes first with an empty path.
void collect(const Command& c, std::vector<std::string> path, std::vector<Node>& out) {
  out.push_back({path, &c});
  for (const Command& s : c.subcommands()) {
    std::vector<std::string> p = path;
    p.push_back(s.name());
    collect(s, p, out);
  }
}

std::vector<Node> nodes_of(const Command& prepared) {
  std::vector<Node> out;
  collect(prepared, {}, out);
  return out;
}

// Every byte that is not a letter or digit becomes '_', e.g. "self-test" gives "self_test".
std::string ident(std::string_view s) {
  std::string out;
  for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// "quvar__keys__generate": a key usable in every shell's case labels and function names.
std::string key_of(std::string_view bin, const std::vector<std::string>& path) {
  std::string k = ident(bin);
  for (const std::string& p : path) k += "__" + ident(p);
  return k;
}

// Single-quoted for POSIX shells.
std::string sq(std::string_view s) {
  // Each quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Short form first, then long; an option with neither gives no words.
std::vector<std::string> option_words(const Arg& a) {
  std::vector<std::string> w;
  if (a.short_name()) w.push_back(std::string("-") + *a.short_name());
  if (a.long_name()) w.push_back("--" + *a.long_name());
  return w;
}

// True when any positional takes a path, which decides whether file names are offered for plain
// words.
bool has_path_positional(const Command& c) {
  for (const Arg& a : c.args())
    if (a.is_positional() && a.kind() == ValueKind::Path) return true;
  return false;
}

// ---- bash ----

// Candidates go into COMPREPLY one per line through mapfile, never split at blanks or expanded
// as patterns, so a file name with a space, a quote or a '*' is one candidate; with
// -o filenames readline quotes it on the line.
std::string bash(const Command& root, std::string_view bin) {
  // The script holds three functions: one says whether an option takes the next word, one
  // completes an option's value, and the main one walks the words typed so far.
  const auto nodes = nodes_of(root);
  const std::string fn = "_" + ident(bin);
  std::ostringstream o;
  o << "# bash completion for " << bin << "\n\n";

  // Each case arm joins one command's value-taking options as alternatives of the form
  // "key:option", so the same option name can mean different things under different commands.
  o << fn << "_takes_value() {\n    case \"$1:$2\" in\n";
  for (const Node& n : nodes) {
    std::vector<std::string> pats;
    for (const Arg& a : n.cmd->args())
      if (!a.is_positional() && !a.is_flag())
        for (const std::string& w : option_words(a)) pats.push_back(sq(key_of(bin, n.path) + ":" + w));
    if (!pats.empty()) o << "        " << join(pats, "|") << ") return 0 ;;\n";
  }
  o << "    esac\n    return 1\n}\n\n";

  o << fn << "_value() {\n    case \"$1:$2\" in\n";
  for (const Node& n : nodes) {
    for (const Arg& a : n.cmd->args()) {
      if (a.is_positional() || a.is_flag()) continue;
      std::vector<std::string> pats;
      for (const std::string& w : option_words(a)) pats.push_back(sq(key_of(bin, n.path) + ":" + w));
      // One arm per option with a value: choices come from its possible values, paths from file
      // names, and any other kind gives an empty reply with status 0, so option names are not
      // offered where a value belongs.
      o << "        " << join(pats, "|") << ")\n";
      if (a.kind() == ValueKind::Choice)
        o << "            mapfile -t COMPREPLY < <(compgen -W "
          << sq(join(a.possible_values(), " ")) << " -- \"${cur}\")\n";
      else if (a.kind() == ValueKind::Path)
        o << "            compopt -o filenames 2>/dev/null\n"
          << "            mapfile -t COMPREPLY < <(compgen -f -- \"${cur}\")\n";
      else
        o << "            COMPREPLY=()\n";
      o << "            return 0 ;;\n";
    }
  }
  o << "    esac\n    return 1\n}\n\n";

  // The main function walks the words before the cursor, moving cmd down the tree on each
  // subcommand name and skipping the word after a value-taking option or an "="; typing "quvar
  // keys generate" would leave cmd at quvar__keys__generate.
  o << fn << "() {\n"
    << "    local cur prev word cmd skip i opts\n"
    << "    COMPREPLY=()\n"
    << "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
    << "    prev=\"\"\n"
    << "    if ((COMP_CWORD > 0)); then prev=\"${COMP_WORDS[COMP_CWORD-1]}\"; fi\n"
    << "    # \"--opt=value\" arrives as three words.\n"
    << "    if [[ ${prev} == \"=\" ]] && ((COMP_CWORD > 1)); then prev=\"${COMP_WORDS[COMP_CWORD-2]}\"; fi\n"
    << "    if [[ ${cur} == \"=\" ]]; then cur=\"\"; prev=\"${COMP_WORDS[COMP_CWORD-1]}\"; fi\n"
    << "    cmd=" << sq(key_of(bin, {})) << "\n"
    << "    skip=0\n"
    << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
    << "        word=\"${COMP_WORDS[i]}\"\n"
    << "        if [[ ${word} == \"=\" ]]; then skip=1; continue; fi\n"
    << "        if ((skip)); then skip=0; continue; fi\n"
    << "        case \"${cmd}:${word}\" in\n";
  // One arm for each parent and child pair; the pattern includes the parent's key, so a name moves
  // cmd only when it is typed under the command that owns it.
  for (const Node& n : nodes) {
    for (const Command& s : n.cmd->subcommands()) {
      std::vector<std::string> p = n.path;
      p.push_back(s.name());
      o << "            " << sq(key_of(bin, n.path) + ":" + s.name()) << ") cmd="
        << sq(key_of(bin, p)) << " ;;\n";
    }
  }
  // Any other word is an option or a positional; a value-taking option marks the next word to be
  // skipped.
  o << "            *) " << fn << "_takes_value \"${cmd}\" \"${word}\" && skip=1 ;;\n"
    << "        esac\n"
    << "    done\n\n"
    << "    if " << fn << "_value \"${cmd}\" \"${prev}\"; then return 0; fi\n\n"
    << "    case \"${cmd}\" in\n";
  // For each command, opts gathers every option form and subcommand name; where there is a path
  // positional, a word not starting with '-' is completed as a file name instead.
  for (const Node& n : nodes) {
    std::vector<std::string> words;
    for (const Arg& a : n.cmd->args())
      for (const std::string& w : option_words(a)) words.push_back(w);
    for (const Command& s : n.cmd->subcommands()) words.push_back(s.name());
    o << "        " << sq(key_of(bin, n.path)) << ")\n"
      << "            opts=" << sq(join(words, " ")) << "\n";
    if (has_path_positional(*n.cmd)) {
      o << "            if [[ ${cur} != -* ]]; then\n"
        << "                compopt -o filenames 2>/dev/null\n"
        << "                mapfile -t COMPREPLY < <(compgen -f -- \"${cur}\")\n"
        << "                return 0\n"
        << "            fi\n";
    }
    o << "            ;;\n";
  }
  // When the final compgen offers nothing, -o bashdefault and -o default fall back to bash's own
  // completion.
  o << "    esac\n"
    << "    mapfile -t COMPREPLY < <(compgen -W \"${opts}\" -- \"${cur}\")\n"
    << "    return 0\n"
    << "}\n\n"
    << "complete -F " << fn << " -o bashdefault -o default " << bin << "\n";
  return o.str();
}

// ---- zsh ----

// Text inside the [...] of an _arguments spec, then single-quoted.
std::string zsh_bracket(std::string_view s) {
  // Backslash-escapes the characters that _arguments treats specially inside a spec field.
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '[' || c == ']' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

// The same quote handling as sq but without the outer quotes, which callers add around a larger
// spec.
std::string zsh_quote(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

// The action part of a spec: _files for paths; for choices, a parenthesised list with blanks,
// parentheses, backslashes and colons escaped; for other kinds, a single space, which zsh takes as
// offering no candidates.
std::string zsh_action(const Arg& a) {
  switch (a.kind()) {
    case ValueKind::Path:
      return "_files";
    case ValueKind::Choice: {
      std::string out = "(";
      for (std::size_t i = 0; i < a.possible_values().size(); ++i) {
        if (i) out += ' ';
        for (char c : a.possible_values()[i]) {
          if (c == ' ' || c == '(' || c == ')' || c == '\\' || c == ':') out += '\\';
          out += c;
        }
      }
      return out + ")";
    }
    default:
      return " ";
  }
}

// Builds one _arguments spec. A short form takes '+' and a long one '=', so a value may follow in
// the same word or in the next one. A repeatable option is prefixed with '*', and any other with
// the list of its own forms, so it is not offered again once given. With both forms, brace
// expansion shares one quoted prefix and suffix, as in '(-o
// --out)'{-o+,--out=}'[help]:FILE:_files'.
std::string zsh_spec(const Arg& a) {
  const std::string help = "[" + zsh_bracket(a.help()) + "]";
  const std::string value =
      a.is_flag() ? "" : ":" + zsh_bracket(a.value_name()) + ":" + zsh_action(a);
  std::vector<std::string> forms;
  if (a.short_name())
    forms.push_back(std::string("-") + *a.short_name() + (a.is_flag() ? "" : "+"));
  if (a.long_name()) forms.push_back("--" + *a.long_name() + (a.is_flag() ? "" : "="));
  std::string prefix;
  if (a.is_repeatable()) {
    prefix = "*";
  } else {
    std::vector<std::string> names;
    for (const std::string& w : option_words(a)) names.push_back(w);
    prefix = "(" + join(names, " ") + ")";
  }
  // A single form needs no braces: the whole spec is one quoted word.
  if (forms.size() == 1)
    return "'" + zsh_quote(prefix + forms[0] + help + value) + "'";
  return "'" + zsh_quote(prefix) + "'{" + forms[0] + "," + forms[1] + "}'" +
         zsh_quote(help + value) + "'";
}

// Writes one function per command, named from its key, whose context name joins the path with '-',
// e.g. quvar-keys.
void zsh_command(std::ostringstream& o, const Command& c, const std::vector<std::string>& path,
                 std::string_view bin) {
  const std::string fn = "_" + key_of(bin, path);
  std::string ctx(bin);
  for (const std::string& p : path) ctx += "-" + p;
  o << fn << "() {\n"
    << "    local context curcontext=\"$curcontext\" state line ret=1\n"
    << "    typeset -A opt_args\n"
    << "    _arguments -s -S -C \\\n";
  for (const Arg& a : c.args()) {
    if (a.is_positional()) continue;
    o << "        " << zsh_spec(a) << " \\\n";
  }
  for (const Arg& a : c.args()) {
    if (!a.is_positional()) continue;
    // Positionals follow the options in order; one colon marks a required argument and two an
    // optional one.
    o << "        '" << (a.is_required() ? ":" : "::") << zsh_quote(zsh_bracket(a.value_name()))
      << ":" << zsh_quote(zsh_action(a)) << "' \\\n";
  }
  // A command with subcommands takes the subcommand name through its _commands function, then
  // hands every later word to a state named after the context.
  if (!c.subcommands().empty()) {
    o << "        '" << (c.is_subcommand_required() ? ":" : "::") << " :" << fn
      << "_commands' \\\n"
      << "        '*::: :->" << zsh_quote(ctx) << "' \\\n";
  }
  o << "        && ret=0\n";
  if (!c.subcommands().empty()) {
    // In that state the chosen name is put back at the front of words and CURRENT moves with it,
    // so the child's function sees the subcommand name as its command word.
    o << "    case $state in\n"
      << "        (" << ctx << ")\n"
      << "            words=($line[1] \"${words[@]}\")\n"
      << "            (( CURRENT += 1 ))\n"
      << "            curcontext=\"${curcontext%:*:*}:" << ctx << "-command-$line[1]:\"\n"
      << "            case $line[1] in\n";
    for (const Command& s : c.subcommands()) {
      std::vector<std::string> p = path;
      p.push_back(s.name());
      o << "                (" << s.name() << ") _" << key_of(bin, p) << " && ret=0 ;;\n";
    }
    o << "            esac\n"
      << "            ;;\n"
      << "    esac\n";
  }
  o << "    return ret\n}\n\n";
  if (!c.subcommands().empty()) {
    // Lists the subcommands with their descriptions for _describe; a colon in a name is escaped
    // because the colon separates the name from the description.
    o << fn << "_commands() {\n"
      << "    local commands; commands=(\n";
    for (const Command& s : c.subcommands()) {
      std::string name;
      for (char ch : s.name()) {
        if (ch == ':') name += '\\';
        name += ch;
      }
      o << "        '" << zsh_quote(name + ":" + s.about()) << "'\n";
    }
    o << "    )\n"
      << "    _describe -t commands '" << zsh_quote(ctx) << " commands' commands \"$@\"\n"
      << "}\n\n";
  }
}

// Emits every command's function, then runs the root one when the file is autoloaded as that
// function, and registers it with compdef when the file is sourced.
std::string zsh(const Command& root, std::string_view bin) {
  std::ostringstream o;
  o << "#compdef " << bin << "\n\n";
  for (const Node& n : nodes_of(root)) zsh_command(o, *n.cmd, n.path, bin);
  const std::string fn = "_" + key_of(bin, {});
  o << "if [ \"$funcstack[1]\" = \"" << fn << "\" ]; then\n"
    << "    " << fn << " \"$@\"\n"
    << "else\n"
    << "    compdef " << fn << " " << bin << "\n"
    << "fi\n";
  return o.str();
}

// ---- fish ----

std::string fish_quote(std::string_view s) {
  // Backslash and single quote are the only characters that need escaping inside fish single
  // quotes.
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// The fish script works out the command path again on each completion: a _path function walks the
// typed tokens much as the bash walk does, and every complete line is guarded by an _at condition
// that compares that path with one command's key.
std::string fish(const Command& root, std::string_view bin) {
  const auto nodes = nodes_of(root);
  const std::string fn = "__fish_" + ident(bin);
  std::ostringstream o;
  o << "# fish completion for " << bin << "\n\n";
  o << "function " << fn << "_takes_value\n    switch \"$argv[1]:$argv[2]\"\n";
  for (const Node& n : nodes) {
    std::vector<std::string> pats;
    for (const Arg& a : n.cmd->args())
      if (!a.is_positional() && !a.is_flag())
        for (const std::string& w : option_words(a))
          pats.push_back(fish_quote(key_of(bin, n.path) + ":" + w));
    if (!pats.empty()) o << "        case " << join(pats, " ") << "\n            return 0\n";
  }
  o << "    end\n    return 1\nend\n\n";

  // commandline -opc gives the tokens before the cursor; the program name is dropped before the
  // walk.
  o << "function " << fn << "_path\n"
    << "    set -l words (commandline -opc)\n"
    << "    set -e words[1]\n"
    << "    set -l cmd " << fish_quote(key_of(bin, {})) << "\n"
    << "    set -l skip 0\n"
    << "    for word in $words\n"
    << "        if test $skip -eq 1\n"
    << "            set skip 0\n"
    << "            continue\n"
    << "        end\n"
    << "        switch \"$cmd:$word\"\n";
  for (const Node& n : nodes) {
    for (const Command& s : n.cmd->subcommands()) {
      std::vector<std::string> p = n.path;
      p.push_back(s.name());
      o << "            case " << fish_quote(key_of(bin, n.path) + ":" + s.name()) << "\n"
        << "                set cmd " << fish_quote(key_of(bin, p)) << "\n";
    }
  }
  // A word containing '=' carries its own value, so only a bare value-taking option marks the next
  // token to skip.
  o << "            case '*'\n"
    << "                if not string match -q -- '*=*' $word; and " << fn
    << "_takes_value $cmd $word\n"
    << "                    set skip 1\n"
    << "                end\n"
    << "        end\n"
    << "    end\n"
    << "    echo $cmd\n"
    << "end\n\n"
    << "function " << fn << "_at\n"
    << "    test (" << fn << "_path) = $argv[1]\n"
    << "end\n\n";

  for (const Node& n : nodes) {
    // The whole condition is one quoted argument to -n, which fish runs before each of this
    // command's completions.
    const std::string cond = "-n " + fish_quote(fn + "_at " + key_of(bin, n.path));
    for (const Arg& a : n.cmd->args()) {
      if (a.is_positional()) continue;
      o << "complete -c " << bin << " " << cond;
      if (a.short_name()) o << " -s " << *a.short_name();
      if (a.long_name()) o << " -l " << *a.long_name();
      if (!a.help().empty()) o << " -d " << fish_quote(a.help());
      // Options with a value require one (-r); path values allow file names (-F), other values
      // block them (-f), and choices are listed through -a.
      if (!a.is_flag()) {
        o << " -r";
        if (a.kind() == ValueKind::Path)
          o << " -F";
        else
          o << " -f";
        if (a.kind() == ValueKind::Choice)
          o << " -a " << fish_quote(join(a.possible_values(), " "));
      }
      o << "\n";
    }
    for (const Command& s : n.cmd->subcommands()) {
      o << "complete -c " << bin << " " << cond << " -f -a " << fish_quote(s.name());
      if (!s.about().empty()) o << " -d " << fish_quote(s.about());
      o << "\n";
    }
    // File names only where the command takes a path by position (option values say
    // their own): fish would otherwise offer them after any command.
    o << "complete -c " << bin << " " << cond << (has_path_positional(*n.cmd) ? " -F" : " -f")
      << "\n";
  }
  return o.str();
}

// ---- PowerShell ----

std::string ps_quote(std::string_view s) {
  // A single quote is doubled, which is PowerShell's escape inside single quotes: it's becomes
  // 'it''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The path joined with semicolons, e.g. quvar;keys, used as the hashtable key in the script.
std::string ps_key(const std::vector<std::string>& path, std::string_view bin) {
  std::string k(bin);
  for (const std::string& p : path) k += ";" + p;
  return k;
}

// The script keeps two tables keyed by command path, one of subcommand names and one of
// value-taking options. It walks the elements before the cursor to find the current command, then
// switches on "path|option" when the last typed word was a value-taking option, and on "path|"
// otherwise.
std::string powershell(const Command& root, std::string_view bin) {
  const auto nodes = nodes_of(root);
  std::ostringstream o;
  o << "using namespace System.Management.Automation\n"
    << "using namespace System.Management.Automation.Language\n\n"
    << "Register-ArgumentCompleter -Native -CommandName " << ps_quote(bin)
    << " -ScriptBlock {\n"
    << "    param($wordToComplete, $commandAst, $cursorPosition)\n\n"
    << "    $subcommands = @{\n";
  for (const Node& n : nodes) {
    if (n.cmd->subcommands().empty()) continue;
    std::vector<std::string> names;
    for (const Command& s : n.cmd->subcommands()) names.push_back(ps_quote(s.name()));
    o << "        " << ps_quote(ps_key(n.path, bin)) << " = @(" << join(names, ", ") << ")\n";
  }
  o << "    }\n"
    << "    $takesValue = @{\n";
  for (const Node& n : nodes) {
    std::vector<std::string> words;
    for (const Arg& a : n.cmd->args())
      if (!a.is_positional() && !a.is_flag())
        for (const std::string& w : option_words(a)) words.push_back(ps_quote(w));
    if (!words.empty())
      o << "        " << ps_quote(ps_key(n.path, bin)) << " = @(" << join(words, ", ") << ")\n";
  }
  // Elements ending at or past the cursor are not walked, so the word being completed never moves
  // the path; -ccontains keeps the matching case-sensitive.
  o << "    }\n\n"
    << "    $command = " << ps_quote(bin) << "\n"
    << "    $previous = ''\n"
    << "    $skip = $false\n"
    << "    foreach ($element in $commandAst.CommandElements | Select-Object -Skip 1) {\n"
    << "        if ($element.Extent.EndOffset -ge $cursorPosition) { break }\n"
    << "        $text = $element.ToString()\n"
    << "        $previous = $text\n"
    << "        if ($skip) { $skip = $false; continue }\n"
    << "        if ($subcommands.ContainsKey($command) -and $subcommands[$command] -ccontains $text) {\n"
    << "            $command = $command + ';' + $text\n"
    << "            continue\n"
    << "        }\n"
    << "        if ($takesValue.ContainsKey($command) -and $takesValue[$command] -ccontains $text) {\n"
    << "            $skip = $true\n"
    << "        }\n"
    << "    }\n\n"
    << "    $completions = @(switch -CaseSensitive ($command + '|' + $(if ($skip) { $previous } else { '' })) {\n";
  for (const Node& n : nodes) {
    const std::string key = ps_key(n.path, bin);
    // Values of options.
    for (const Arg& a : n.cmd->args()) {
      // Only choice values get a case; any other value kind finds no matching case and offers
      // nothing.
      if (a.is_positional() || a.is_flag() || a.kind() != ValueKind::Choice) continue;
      for (const std::string& w : option_words(a)) {
        o << "        " << ps_quote(key + "|" + w) << " {\n";
        for (const std::string& v : a.possible_values())
          o << "            [CompletionResult]::new(" << ps_quote(v) << ", " << ps_quote(v)
            << ", [CompletionResultType]::ParameterValue, " << ps_quote(v) << ")\n";
        o << "            break\n        }\n";
      }
    }
    // The "path|" case offers every option form and then the subcommands, each with its help or
    // about text as tooltip, falling back to the id or the name when that text is empty.
    o << "        " << ps_quote(key + "|") << " {\n";
    for (const Arg& a : n.cmd->args()) {
      if (a.is_positional()) continue;
      const std::string tip = a.help().empty() ? a.id() : a.help();
      for (const std::string& w : option_words(a))
        o << "            [CompletionResult]::new(" << ps_quote(w) << ", " << ps_quote(w)
          << ", [CompletionResultType]::ParameterName, " << ps_quote(tip) << ")\n";
    }
    for (const Command& s : n.cmd->subcommands()) {
      const std::string tip = s.about().empty() ? s.name() : s.about();
      o << "            [CompletionResult]::new(" << ps_quote(s.name()) << ", "
        << ps_quote(s.name()) << ", [CompletionResultType]::ParameterValue, " << ps_quote(tip)
        << ")\n";
    }
    o << "            break\n        }\n";
  }
  // Candidates are filtered by the typed prefix with -like and sorted by their list text.
  o << "    })\n\n"
    << "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n"
    << "        Sort-Object -Property ListItemText\n"
    << "}\n";
  return o.str();
}

}  // namespace

// Every generator works on the tree from detail::prepare_tree, not on the tree passed in; a Shell
// value outside the four cases gives an empty script.
std::string render_completion(const Command& root, Shell shell, std::string_view bin_name) {
  const Command prepared = detail::prepare_tree(root);
  switch (shell) {
    case Shell::Bash:
      return bash(prepared, bin_name);
    case Shell::Zsh:
      return zsh(prepared, bin_name);
    case Shell::Fish:
      return fish(prepared, bin_name);
    case Shell::PowerShell:
      return powershell(prepared, bin_name);
  }
  return {};
}

}  // namespace quvar::cli
