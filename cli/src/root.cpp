// The root command "quvar" and its 15 global options.
#include "quvar/cli/root.hpp"

#include "args/declare.hpp"
#include "root_parts.hpp"

namespace quvar::cli {

namespace {

// The one-line summary given to root.about() in add_root_parts, next to the longer texts below.
constexpr const char* kAbout =
    "QuvAr quantum-safe encryption CLI — ML-KEM + ML-DSA, NIST FIPS 203/204";

// Given to long_about(); a newline ends each line, so adding a quick-start example means adding
// one more quoted line ending in \n.
constexpr const char* kLongAbout =
    "QuvAr CLI — Quantum-safe encryption powered by ML-KEM and ML-DSA\n"
    "\n"
    "QUICK START:\n"
    "  # Generate your keys\n"
    "  quvar keys generate --subject alice@example.org --name Alice --out alice\n"
    "\n"
    "  # Encrypt a message\n"
    "  quvar encrypt text --recipient alice.qpub --text \"Hello!\" --out msg.quvar\n"
    "\n"
    "  # Decrypt a message\n"
    "  quvar decrypt text --key alice.qkey --input msg.quvar\n"
    "\n"
    "  # Launch the local web playground\n"
    "  quvar playground\n"
    "\n"
    "Run 'quvar <COMMAND> --help' for detailed options and more examples.";

// Given to after_help(). Long examples are split across adjacent literals, which the compiler
// joins into one line, so an example only ends where a literal ends in \n.
constexpr const char* kAfterHelp =
    "🔑 KEY MANAGEMENT EXAMPLES:\n"
    "  quvar keys generate --subject alice@example.org --name Alice --suite pq5 --out alice\n"
    "  quvar keys generate --subject alice@example.org --suite mte-pq5 --out alice\n"
    "  quvar keys generate --subject bob@example.org --suite pq3 --out bob --passphrase-file "
    "pass.txt\n"
    "  quvar keys inspect alice.qpub\n"
    "  quvar keys inspect alice.qkey --secret-metadata\n"
    "  quvar keys fingerprint alice.qpub\n"
    "  quvar keys fingerprint alice.qpub --short\n"
    "  quvar keys public --key alice.qkey --out alice.qpub\n"
    "  quvar keys change-passphrase --key alice.qkey\n"
    "  quvar keys unlock-test --key alice.qkey\n"
    "\n"
    "🔒 ENCRYPTION EXAMPLES:\n"
    "  quvar encrypt text --recipient alice.qpub --text \"Secret message\" --out msg.quvar\n"
    "  quvar encrypt text --recipient alice.qpub --text \"Signed!\" --sign-key bob.qkey --out "
    "msg.quvar\n"
    "  cat secret.txt | quvar encrypt stream --recipient alice.qpub --stdout > secret.quvar\n"
    "  quvar encrypt text --recipient alice.qpub --suite mte-pq5 --tau alice.qtau --text \"MTE "
    "message\" --out msg.quvar\n"
    "\n"
    "🔓 DECRYPTION EXAMPLES:\n"
    "  quvar decrypt text --key alice.qkey --input msg.quvar\n"
    "  quvar decrypt file --key alice.qkey --input report.pdf.quvar --out report.pdf\n"
    "  quvar decrypt file --key alice.qkey --input msg.quvar --verify-sender bob.qpub "
    "--require-signature\n"
    "  quvar decrypt stream --key alice.qkey --stdin --stdout < secret.quvar > plain.txt\n"
    "  quvar decrypt text --key alice.qkey --input msg.quvar --passphrase-env MY_PASSPHRASE\n"
    "  quvar decrypt text --key alice.qkey --tau alice.qtau --input msg.quvar\n"
    "  quvar decrypt file --key alice.qkey --tau alice.qtau --input secret.pdf.quvar --out "
    "secret.pdf\n"
    "\n"
    "🌀 MTE-PQ5 (MORPHOLOGICAL TOPOS ENCRYPTION) EXAMPLES:\n"
    "  quvar mte                                                          # full explainer\n"
    "  quvar keys generate --subject alice@example.org --suite mte-pq5 --out alice\n"
    "  quvar tau inspect alice.qtau\n"
    "  quvar tau inspect alice.qtau --json\n"
    "  quvar tau generate --key alice.qkey --out alice.qtau\n"
    "  quvar decrypt file --key alice.qkey --tau alice.qtau --input doc.pdf.quvar --out "
    "doc.pdf\n"
    "\n"
    "🔎 INSPECT EXAMPLES:\n"
    "  quvar container inspect --input msg.quvar --header-map\n"
    "  quvar container inspect --input msg.quvar --json\n"
    "  quvar inspect alice.qpub\n"
    "  quvar inspect msg.quvar --header-map\n"
    "\n"
    "🛡 ARMOR EXAMPLES:\n"
    "  quvar armor msg.quvar --out msg.quvar.asc\n"
    "  quvar dearmor msg.quvar.asc --out msg.quvar\n"
    "  quvar armor alice.qpub --out alice.qpub.asc\n"
    "\n"
    "⚙ SYSTEM EXAMPLES:\n"
    "  quvar doctor\n"
    "  quvar self-test\n"
    "  quvar bench --suite pq5 --iterations 20\n"
    "  quvar version --json\n"
    "  quvar config init\n"
    "  quvar config set defaults.suite pq5\n"
    "  quvar completions bash > ~/.bash_completion.d/quvar\n"
    "  quvar completions zsh > ~/.zsh/completions/_quvar\n"
    "  quvar playground --port 9000 --no-open\n";

}  // namespace

namespace detail {

// The environment fallbacks are read when the declarations are made.
args::ArgsDecl<GlobalOptions> global_args() {
  using G = GlobalOptions;
  // Each entry pairs a GlobalOptions member with its declaration. The same list declares the
  // options on the root through add_args and reads them back through read_args, so a member added
  // here is declared and read in one place. Every entry is marked global(). provider and color
  // default to "auto", and build_run_context treats a provider of "auto" as a fall back to the
  // config file's default. The flag ids no_progress and insecure_allow_mock are spelled here
  // exactly as they stand.
  return {
      "",
      {{&G::config,
        Arg::option("config").path().env("QUVAR_CONFIG").global().help("Configuration file path")},
       {&G::home,
        Arg::option("home").path().env("QUVAR_HOME").global().help("QuvAr home directory")},
       {&G::provider, Arg::option("provider")
                          .default_value("auto")
                          .env("QUVAR_PROVIDER")
                          .global()
                          .help("PQC provider selection")},
       {&G::suite, suite_option("suite").global().help("Cryptographic suite")},
       {&G::json, Arg::flag("json").global().help("Output JSON instead of human-readable text")},
       {&G::color,
        Arg::option("color").default_value("auto").global().help("Color output control")},
       {&G::quiet, Arg::flag("quiet").short_name('q').global().help("Suppress non-error output")},
       {&G::verbose, Arg::flag("verbose").short_name('v').global().help("Verbose output")},
       {&G::debug, Arg::flag("debug").global().help(
                       "Debug output (may include sensitive info — use only in development)")},
       {&G::no_progress, Arg::flag("no_progress").global().help("Disable progress bars")},
       {&G::yes, Arg::flag("yes").short_name('y').global().help("Skip confirmation prompts")},
       {&G::force,
        Arg::flag("force").short_name('f').global().help("Force overwrite existing files")},
       {&G::strict, Arg::flag("strict").global().help("Strict validation mode")},
       {&G::compat, Arg::flag("compat").global().help("Allow unknown suite IDs (compatibility)")},
       {&G::insecure_allow_mock, Arg::flag("insecure_allow_mock")
                                     .global()
                                     .help("Allow mock provider (INSECURE - development only)")}}};
}

// Takes the command by value and returns it, so the caller moves its command in and gets the
// configured one back, as build_root_command does.
Command add_root_parts(Command root) {
  root.require_subcommand().help_without_args();
  // Declares all global options from global_args() on the root; global_options_from_matches reads
  // them through that same list.
  args::add_args(root, global_args());
  // The version text is kVersion and kCreditLine on two lines, and the same credit line is also
  // set as the author.
  root.about(kAbout)
      .long_about(kLongAbout)
      .after_help(kAfterHelp)
      .version(std::string(kVersion) + "\n" + kCreditLine)
      .author(kCreditLine);
  return root;
}

}  // namespace detail

// Names the command "quvar" and its group first, then hands it to add_root_parts so the shared
// settings, global options and help texts are added in one place.
Command build_root_command() {
  Command root("quvar");
  root.group("Cli");
  return detail::add_root_parts(std::move(root));
}

// Builds the declaration list again and reads every declared member from the parsed matches; a
// value that cannot be read comes back as a ParseError rather than a partly filled GlobalOptions.
Result<GlobalOptions, ParseError> global_options_from_matches(const Matches& m) {
  return args::read_args(m, detail::global_args());
}

}  // namespace quvar::cli
