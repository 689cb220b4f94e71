// Completions, man pages and the MTE explainer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/cli/parser.hpp"
#include "quvar/cli/root.hpp"
#include "quvar/common/terminal_text.hpp"
#include "quvar/format/atomic_file.hpp"
#include "quvar/format/records.hpp"

namespace quvar::cli {

namespace {

// Names are matched exactly and case-sensitively, so "Bash" or "ZSH" gives nullopt and
// run_completions_command reports the shell as unsupported.
std::optional<Shell> shell_by_name(std::string_view name) {
  if (name == "bash") return Shell::Bash;
  if (name == "zsh") return Shell::Zsh;
  if (name == "fish") return Shell::Fish;
  if (name == "powershell") return Shell::PowerShell;
  return std::nullopt;
}

// The two outcomes choose between the two messages run_man_command reports for the main page.
enum class PageError { Create, Render };

// Replaces the page as a whole (0666 less the umask): a page that cannot be written leaves the
// one there before. A page that cannot take its name (a directory in the way) was not created;
// one whose bytes cannot be written was not rendered.
std::optional<PageError> write_page(const std::filesystem::path& path, std::string_view page) {
  // Failing to open the atomic file at all counts as Create.
  auto file = format::AtomicFile::create(path);
  if (!file) return PageError::Create;
  // A failed write returns before commit, so the page already at `path` is left in place.
  if (!file->write(as_bytes(page))) return PageError::Render;
  if (auto done = file->commit(); !done) {
    // Only the cause of a failed commit decides the kind: an IoError cause is reported as Create,
    // any other cause as Render.
    const bool renaming = std::holds_alternative<IoError>(done.error().cause);
    return renaming ? PageError::Create : PageError::Render;
  }
  return std::nullopt;
}

// ---- The MTE explainer: fixed text, colours written whatever stdout is. ----

std::string title(std::string_view t) {
  // Wraps the text in fixed escape sequences and ends it with a newline; whether the output is a
  // terminal is never checked here.
  return fmt::format("\x1b[4m\x1b[33m\x1b[1m{}\x1b[0m\x1b[39m\x1b[0m\n", t);
}
std::string heading(std::string_view t) {
  return fmt::format("\x1b[36m\x1b[1m{}\x1b[0m\x1b[39m\n", t);
}
std::string bullet(std::string_view t) {
  return fmt::format("  \x1b[33m\x1b[1m\u2022\x1b[0m\x1b[39m {}\n", t);
}
std::string step(int n, std::string_view step_title, std::string_view explanation) {
  // Gives a numbered bold title on one line, the explanation indented by three spaces on the next,
  // then a blank line: step(2, "Split", "Cut it") yields "  [2] Split\n   Cut it\n\n" once the
  // escapes are removed.
  return fmt::format("  \x1b[32m\x1b[1m[{}]\x1b[0m\x1b[39m \x1b[1m{}\x1b[0m\n   {}\n\n", n,
                     step_title, explanation);
}
// The only helper with no escape sequences: the text unchanged plus a newline.
std::string line(std::string_view t) { return fmt::format("{}\n", t); }
// Indents by two spaces and colours the text, for the example commands in the quick start.
std::string grey(std::string_view t) { return fmt::format("  \x1b[90m{}\x1b[39m\n", t); }

// Builds the whole explainer as one string, in the order shown, for a single write_stdout call.
// Every sentence, number and table row is literal text: nothing is read from key files, containers
// or the suite code.
std::string mte_explainer() {
  std::string s;
  s += title("MTE-PQ5: Morphological Topos Encryption");
  s += "\n";

  s += heading("WHAT IS MTE?");
  s += line(
      "MTE is an optional structural layer applied after encryption to the AES-256-GCM "
      "ciphertext. It does not replace ML-KEM-1024 key exchange or AES-256-GCM, which run "
      "exactly as in PQ5. Instead it cuts the ciphertext into sections and permutes them with "
      "a private reconstruction datum called \u03c4 (tau).");
  s += "\n";

  s += heading("WHY USE MTE?");
  s += line(
      "Without MTE a ciphertext is one uniform block. With MTE the payload cannot be "
      "reassembled at all without the \u03c4 datum:");
  s += bullet("A stolen container is useless without both the private key file and the \u03c4 datum");
  s += bullet("The \u03c4 datum can be stored, revoked or distributed separately from the key");
  s += bullet("Leaking the private key alone does not allow decryption");
  s += bullet("The key and the \u03c4 datum can be kept in separate custody");
  s += "\n";

  s += heading("HOW IT WORKS \u2014 STEP BY STEP");
  s += "\n";
  s += step(1, "Standard PQ5 encryption runs first",
            "ML-KEM-1024 encapsulates a shared secret and AES-256-GCM encrypts the plaintext "
            "with a 16-byte tag. Nothing of MTE has happened yet.");
  s += step(2, "MTE splits the AES-GCM ciphertext into N sections",
            "The ciphertext is cut into N equal sections (8 by default); the last section "
            "takes the remainder.");
  s += step(3, "A permutation is derived from the \u03c4 decoding seed",
            "HKDF-SHA256 expands the 32-byte decoding_seed of the \u03c4 datum file into N\u00d78 "
            "bytes. Each 8 bytes form a 64-bit sort key, and sorting the section indices by "
            "their keys gives the permutation. Without the seed it cannot be known.");
  s += step(4, "Sections are written in permuted order",
            "The envelope stores the sections in the permuted order, and its section table "
            "describes each stored section so that decoding can reverse the order.");
  s += step(5, "A TAU binding digest is computed and stored",
            "SHA3-256(key_fingerprint \u2016 0x0200 \u2016 decoding_seed) gives a 32-byte digest "
            "in the envelope header. It binds the \u03c4 datum to the recipient's key, so a "
            "\u03c4 datum of one key cannot open a container made for another.");
  s += step(6, "The MTE envelope replaces the raw ciphertext in the container",
            "The container holds its header, the KEM ciphertext and the envelope (magic, "
            "header, section table, permuted sections); the header's payload length is the "
            "envelope's size.");

  s += heading("DECRYPTION (RECONSTRUCTION)");
  s += line("Decryption runs in reverse. The MTE envelope is parsed first:");
  s += bullet(
      "The binding digest is verified with a constant-time comparison; a wrong \u03c4 fails "
      "immediately");
  s += bullet("The permutation is derived again from the seed with HKDF-SHA256");
  s += bullet("The inverse permutation restores the canonical section order");
  s += bullet("AES-256-GCM decrypts and authenticates the result");
  s += bullet(
      "If either the digest or the GCM tag fails, one generic error is returned that does not "
      "say which layer failed");
  s += "\n";

  s += heading("THE \u03c4 (TAU) DATUM FILE (.qtau)");
  s += line(
      "The \u03c4 datum file is JSON, like the private key file. It holds the \u03c4 secret "
      "wrapped with Argon2id and AES-256-GCM under your passphrase:");
  s += bullet("decoding_seed \u2014 32 random bytes that drive section permutation");
  s += bullet("policy_id \u2014 0=default, 1=archive, 2=high-assurance");
  s += bullet("key_fingerprint \u2014 hex SHA3-256 binding this \u03c4 to a specific key");
  s += bullet("section_count \u2014 how many morphic sections (default: 8)");
  s += "\n";
  s += line(
      "It is created by 'quvar keys generate --suite mte-pq5' and has mode 0600 on Unix. "
      "Guard it like your private key file: if it is lost, every MTE-PQ5 message for that key "
      "becomes undecryptable.");
  s += "\n";

  s += heading("SECURITY PROPERTIES");
  s += bullet("MTE does not weaken AES-256-GCM or ML-KEM-1024");
  s += bullet("A wrong \u03c4 fails at the binding digest (SHA3-256 preimage resistance)");
  s += bullet("A right digest with a wrong seed gives a wrong order and a GCM tag failure");
  s += bullet("The two fail-closed layers do not reveal which one failed");
  s += bullet("The binding digest comparison is constant-time");
  // Literal text; the figure is not computed from any section count.
  s += bullet("Section permutation space: 8! = 40,320 for default section count");
  s += bullet("Decoding seed space: 2^256 \u2014 exhaustive search is infeasible");
  s += "\n";

  s += heading("BINARY ENVELOPE FORMAT (QMTE v1)");
  s += line("Offset  Size  Field");
  s += line(
      "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
      "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
      "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
      "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500");
  s += line("0x00    4     Magic: QMTE");
  s += line("0x04    1     Version: 0x01");
  s += line("0x05    2     Suite ID: 0x0200 (MTE-PQ5)");
  s += line("0x07    1     Section count N");
  s += line("0x08    1     Policy ID");
  s += line("0x09    32    TAU binding digest (SHA3-256)");
  s += line("0x29    2     Section table length (N \u00d7 36 bytes)");
  // The table rows are fixed strings and are not checked against the envelope parser.
  s += line("0x2B    N\u00d736  Section table: per entry length (4, BE) + SHA3-256 (32)");
  s += line("...     rest  Permuted payload sections");
  s += "\n";

  s += heading("QUICK START");
  s += grey("# Generate an MTE-PQ5 key bundle (creates .qkey, .qpub and .qtau)");
  s += grey("quvar keys generate --subject alice@example.org --suite mte-pq5 --out alice");
  s += "\n";
  s += grey("# Inspect the \u03c4 datum (safe metadata only)");
  s += grey("quvar tau inspect alice.qtau");
  s += "\n";
  s += grey("# Encrypt a file with the MTE layer");
  s += grey("quvar encrypt file -r alice.qpub --suite mte-pq5 --tau alice.qtau \\");
  s += grey("  -i secret.pdf -o secret.pdf.quvar");
  s += "\n";
  s += grey("# Decrypt with the \u03c4 datum");
  s += grey("quvar decrypt file -k alice.qkey --tau alice.qtau \\");
  s += grey("  -i secret.pdf.quvar -o secret.pdf");
  s += "\n";
  s += grey("# Inspect an MTE-PQ5 container");
  s += grey("quvar container inspect -i secret.pdf.quvar --json");
  s += "\n";
  return s;
}

}  // namespace

CommandResult run_completions_command(const CompletionsArgs& args, const RunContext&) {
  // The completion script is rendered from the same command tree the parser is built from, with
  // the program name given explicitly as "quvar".
  const Command root = build_cli_command();
  const auto shell = shell_by_name(args.shell);
  // An unknown shell fails before anything is written to stdout.
  if (!shell) {
    return Err{AppError(fmt::format(
        "unsupported shell: '{}' (supported: bash, zsh, fish, powershell)", args.shell))};
  }
  // A failed write to stdout becomes the command's error through QUVAR_CHECK.
  QUVAR_CHECK(write_stdout(render_completion(root, *shell, "quvar")));
  return 0;
}

// The RunContext is unnamed, so options such as quiet or json have no effect on this command.
CommandResult run_man_command(const ManArgs& args, const RunContext&) {
  const Command root = build_cli_command();
  // With no --out the pages go to the current directory.
  const std::filesystem::path dir = args.out.value_or(".");
  std::error_code ec;
  // create_directories leaves `ec` clear when the directory already exists; it is set when the
  // path exists as something else or cannot be made.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return Err{AppError(
        fmt::format("failed to create output directory: {}", format::display_path(dir)))};
  }

  // The first entry is taken as the main page, so man_pages must return at least one page.
  const std::vector<ManPageFile> pages = man_pages(root);
  const std::filesystem::path main_page = dir / pages.front().file;
  // A failure on the main page ends the command before any other page is attempted.
  if (const auto failed = write_page(main_page, pages.front().text)) {
    const char* what =
        *failed == PageError::Create ? "failed to create {}" : "failed to render man page to {}";
    // The format string is chosen at run time, so fmt::runtime is needed; its single {} takes the
    // path.
    return Err{AppError(fmt::format(fmt::runtime(what), format::display_path(main_page)))};
  }
  // The message is passed through escape_control because the path comes from the user and may hold
  // control characters.
  QUVAR_CHECK(print_line(
      escape_control(fmt::format("Man page written to {}", format::display_path(main_page)))));

  // Starts after the first page, which was already written above.
  for (auto page = pages.begin() + 1; page != pages.end(); ++page) {
    const std::filesystem::path path = dir / page->file;
    // write_page returns a value only on failure, so a failed page produces no message and does
    // not change the exit status of 0.
    if (write_page(path, page->text)) continue;  // skipped without a word
    QUVAR_CHECK(print_line(
        escape_control(fmt::format("Man page written to {}", format::display_path(path)))));
  }
  return 0;
}

CommandResult run_mte_command(const NoArgs&, const RunContext&) {
  // The explainer takes no arguments and ignores the context, so its escape sequences are written
  // even under --quiet or --json.
  QUVAR_CHECK(write_stdout(mte_explainer()));
  return 0;
}

}  // namespace quvar::cli
