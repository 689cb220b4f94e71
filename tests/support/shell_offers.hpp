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
  write_file(driver,
             "zmodload zsh/zpty\n"
             "out=" +
                 (scratch / "offered").string() +
                 "; : > $out\n"
                 "zpty z 'TERM=dumb zsh -f -i'\n"
                 "zpty -w z 'fpath=(" +
                 fpath_dir.string() +
                 " $fpath); autoload -Uz compinit; "
                 "compinit -u -D'\n"
                 "zpty -w z 'compadd() { if [[ ${argv[(I)-[OAD]*]} -ne 0 ]]; then builtin compadd "
                 "\"$@\"; return; fi; local -a m; builtin compadd -O m \"$@\"; (( $#m )) && "
                 "print -rl -- $m >> '$out'; return $(( ! $#m )); }'\n"
                 "zpty -w z 'print READY'\n"
                 "zpty -r z line '*READY*'\n"
                 "for typed in \"$@\"; do\n"
                 "  : > $out\n"
                 "  zpty -w -n z \"$typed\"$'\\t'$'\\x15'\n"
                 "  zpty -w z \"print -r -- DONE''MARK\"\n"
                 "  zpty -r z line '*DONEMARK*'\n"
                 "  sort -u $out | tr '\\n' ' '; print\n"
                 "done\n"
                 "zpty -d z\n");
  std::string command = "cd '" + work_dir.string() + "' && " + own_home_env(scratch / "home") +
                        "timeout 60 zsh '" + driver.string() + "'";
  for (const std::string& l : lines) command += " '" + l + "'";
  const ShellResult r = run_shell(command);
  std::vector<std::string> out;
  if (r.status != 0) return out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(r.out.substr(start, nl - start));
  return out;
}

// The sorted candidates fish offers for line (descriptions cut off), separated by spaces with
// a trailing one, after the fish commands of prelude; "<fish failed>" and what it printed when
// fish fails. Runs in work_dir; scratch holds the script and stands for fish's home.
inline std::string fish_offers(const std::filesystem::path& scratch,
                               const std::filesystem::path& work_dir, const std::string& prelude,
                               const std::string& line) {
  write_file(scratch / "run.fish", prelude + "\ncomplete -C '" + line + "'\n");
  const ShellResult r =
      run_shell("cd '" + work_dir.string() + "' && " + own_home_env(scratch / "home") + "fish '" +
                (scratch / "run.fish").string() + "' | cut -f1 | sort | tr '\\n' ' '");
  return r.status == 0 ? r.out : "<fish failed> " + r.out;
}

}  // namespace quvar::testing
