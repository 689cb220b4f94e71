#pragma once
// What zsh and fish offer for a typed command line, from completion scripts the shells load
// the way they do for a user: zsh from a folder on its fpath (compinit), fish from a folder
// on fish_complete_path (autoloaded by command name) or from a sourced script.
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/run_shell.hpp"

namespace quvar::testing {

// One line per typed line, each the sorted matches separated by spaces (with a trailing
// one), from one interactive zsh on a pseudo-terminal (compinit is slow to repeat). zsh
// completes only inside its line editor, so every match the completion functions add is
// recorded, and a marker typed after the TAB tells when the record is whole. Runs in
// work_dir; scratch holds the driver and the record, and stands for zsh's home.
inline std::vector<std::string> zsh_offers(const std::filesystem::path& scratch,
                                           const std::filesystem::path& fpath_dir,
                                           const std::filesystem::path& work_dir,
                                           const std::vector<std::string>& lines) {
  const std::filesystem::path driver = scratch / "drive.zsh";
  const std::filesystem::path offered = scratch / "offered";
  // What the driver types into the interactive zsh, each line quoted once more for zpty -w.
  const std::string load =
      "fpath=(" + shell_quote(fpath_dir) + " $fpath); autoload -Uz compinit; compinit -u -D";
  const std::string record =
      "compadd() { if [[ ${argv[(I)-[OAD]*]} -ne 0 ]]; then builtin compadd \"$@\"; return; fi; "
      "local -a m; builtin compadd -O m \"$@\"; (( $#m )) && print -rl -- $m >> " +
      shell_quote(offered) + "; return $(( ! $#m )); }";
  write_file(driver,
             "zmodload zsh/zpty\n"
             "out=" +
                 shell_quote(offered) +
                 "; : > \"$out\"\n"
                 "zpty z 'TERM=dumb zsh -f -i'\n"
                 "zpty -w z " +
                 shell_quote(load) +
                 "\n"
                 "zpty -w z " +
                 shell_quote(record) +
                 "\n"
                 "zpty -w z 'print READY'\n"
                 "zpty -r z line '*READY*'\n"
                 "for typed in \"$@\"; do\n"
                 "  : > \"$out\"\n"
                 "  zpty -w -n z \"$typed\"$'\\t'$'\\x15'\n"
                 "  zpty -w z \"print -r -- DONE''MARK\"\n"
                 "  zpty -r z line '*DONEMARK*'\n"
                 "  sort -u \"$out\" | tr '\\n' ' '; print\n"
                 "done\n"
                 "zpty -d z\n");
  std::string command = "cd " + shell_quote(work_dir) + " && " + own_home_env(scratch / "home") +
                        "timeout 60 zsh " + shell_quote(driver);
  for (const std::string& l : lines) command += " " + shell_quote(l);
  const ShellResult r = run_shell(command);
  std::vector<std::string> out;
  if (r.status != 0) return out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(r.out.substr(start, nl - start));
  return out;
}

// The sorted candidates fish offers for line (descriptions cut off), separated by spaces with
// a trailing one, after the fish commands of prelude (which quote what they embed with
// fish_quote); "<fish failed>" and what it printed when fish fails. Runs in work_dir; scratch
// holds the script and stands for fish's home.
inline std::string fish_offers(const std::filesystem::path& scratch,
                               const std::filesystem::path& work_dir, const std::string& prelude,
                               const std::string& line) {
  write_file(scratch / "run.fish", prelude + "\ncomplete -C " + fish_quote(line) + "\n");
  const ShellResult r =
      run_shell("cd " + shell_quote(work_dir) + " && " + own_home_env(scratch / "home") + "fish " +
                shell_quote(scratch / "run.fish") + " | cut -f1 | sort | tr '\\n' ' '");
  return r.status == 0 ? r.out : "<fish failed> " + r.out;
}

}  // namespace quvar::testing
