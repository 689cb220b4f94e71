// The set of man pages the man command writes.
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "quvar/cli/root.hpp"

namespace quvar::cli {

namespace {

// Commands whose pages send the reader to one another: aliases and the two halves of a task.
const std::vector<std::vector<std::string_view>> kRelated = {
    {"encrypt", "enc", "seal", "decrypt"},
    {"decrypt", "dec", "open", "encrypt"},
    {"keys", "keygen", "pub", "trust"},
    {"sign", "verify", "cert"},
    {"cert", "trust", "verify"},
    {"container", "inspect", "armor"},
    {"armor", "dearmor"},
    {"tau", "mte", "keys"},
    {"init", "config", "doctor"},
    {"doctor", "self-test", "bench"},
    {"completions", "man"},
};

// Collects every group that names this command, then keeps the related names that are real
// top-level subcommands, in the tree's order. For "cert" the groups give sign, verify, trust and
// verify again; the loop over the tree lists each of these once, and aliases with no subcommand of
// their own drop out.
std::vector<std::string> see_also(const Command& root, const std::string& name) {
  std::vector<std::string> related;
  for (const auto& group : kRelated) {
    if (std::find(group.begin(), group.end(), name) == group.end()) continue;
    for (std::string_view other : group)
      if (other != name) related.emplace_back(other);
  }
  // The program's own page always comes first.
  std::vector<std::string> pages = {"quvar(1)"};
  for (const Command& c : root.subcommands())  // the tree's order, each page once
    if (std::find(related.begin(), related.end(), c.name()) != related.end())
      pages.push_back("quvar-" + c.name() + "(1)");
  return pages;
}

// Parts for the program page quvar.1: exit statuses, files and environment, then a see-also entry
// for each top-level subcommand.
ManPageParts program_page_parts(const Command& root) {
  ManPageParts parts;
  parts.subcommand_pages = true;
  // These statuses describe the codes the commands return, e.g. 7 from trust verify, so the text
  // has to change whenever those codes do.
  parts.sections.push_back(
      {"EXIT STATUS",
       "",
       {{"0", "Success (help and --version included)."},
        {"1",
         "An error, reported as one line \"error: ...\" on standard error; a failing "
         "self-test check; a failing critical doctor check."},
        {"2",
         "A command-line error (unknown command or option, missing or invalid value), "
         "or no arguments at all."},
        {"5", "keys unlock-test: the passphrase does not unlock the key."},
        {"7",
         "verify, cert verify and trust verify: the signature or certificate is "
         "invalid."}}});
  parts.sections.push_back(
      {"FILES",
       "Key files go where the command is told (--out, --out-dir) and otherwise into the "
       "current directory. The home directory holds the configuration and the trust store.",
       {{"NAME.qkey, NAME.qpub, NAME.qcert, NAME.qtau",
         "A key bundle from keys generate (keygen): the private key file (mode 0600, its "
         "secrets wrapped under the passphrase), the public key file to hand to others, an "
         "optional self-signed certificate and, for the suite mte-pq5, the \u03c4 datum file. "
         "NAME is the subject with every character other than a letter, a digit or \"-\" "
         "replaced by \"_\", unless --out names it."},
        {"~/.quvar",
         "The home directory (QUVAR_HOME names another; so does --home for "
         "the commands that use keys), made by init with mode 0700."},
        {"~/.quvar/config.toml",
         "The configuration (QUVAR_CONFIG or --config name another); "
         "see quvar-config(1)."},
        {"~/.quvar/keys/",
         "Private key files copied there by keys import; keys export finds "
         "keys there."},
        {"~/.quvar/trust/",
         "The trust store: public key files and certificates added by "
         "trust add or keys import."}}});
  parts.sections.push_back(
      {"ENVIRONMENT",
       "",
       {{"QUVAR_HOME, QUVAR_CONFIG, QUVAR_PROVIDER",
         "Stand in for --home, --config and --provider."},
        {"QUVAR_LOG", "The log filter, e.g. \"debug\"; errors only when unset."},
        {"NO_COLOR",
         "When set and not empty, help, error and log texts are not coloured. "
         "The marks of the commands' own lines keep their colours."}}});
  // Every top-level subcommand, in the tree's order.
  for (const Command& c : root.subcommands()) parts.see_also.push_back("quvar-" + c.name() + "(1)");
  return parts;
}

}  // namespace

// Renders quvar.1 and then one page for each top-level subcommand; deeper subcommands get no page
// file of their own from this loop.
std::vector<ManPageFile> man_pages(const Command& root) {
  std::vector<ManPageFile> pages;
  pages.push_back({"quvar.1", render_man_page(root, program_page_parts(root))});

  // Only arguments marked global are copied onto each subcommand page.
  std::vector<Arg> globals;
  for (const Arg& a : root.args())
    if (a.is_global()) globals.push_back(a);
  for (const Command& sub : root.subcommands()) {
    // The subcommand is copied and renamed "quvar-NAME", so the page title carries the prefix
    // while the tree keeps its own names.
    Command page = sub;
    page.name("quvar-" + sub.name());
    ManPageParts parts;
    parts.command_line = "quvar " + sub.name();
    // Each subcommand page names the program's version as its source.
    parts.source = std::string("quvar ") + kVersion;
    parts.global_options = globals;
    parts.see_also = see_also(root, sub.name());
    pages.push_back({"quvar-" + sub.name() + ".1", render_man_page(page, parts)});
  }
  return pages;
}

}  // namespace quvar::cli
