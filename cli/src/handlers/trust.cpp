// The trust store commands: add, remove, list and verify over "{home}/trust".
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/terminal_text.hpp"
#include "quvar/config/config.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/paths.hpp"
#include "quvar/format/records.hpp"
#include "quvar/format/trust.hpp"
#include "checks/cert_check.hpp"
#include "files/file_helpers.hpp"
#include "files/paths.hpp"
#include "checks/record_checks.hpp"
#include "app_result.hpp"
#include "files/read_file.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using format::display_path;

// Each command works out the store's path from config::home_dir on every call; add and remove both
// work under this directory.
fs::path trust_dir() {
  return config::home_dir() / "trust";
}

// Wraps an errno value as an AppError holding only IoError's message; callers read errno first,
// since any later call may change it.
AppError os_error(int code) {
  return AppError(IoError::from_errno(code).message());
}

// Uses stat, so a symbolic link to a directory counts as one; any stat failure, a missing path
// included, gives false.
bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Like mkdir -p: 0777 less the umask for new directories; an existing file in the way is
// reported as mkdir reports it (EEXIST), not as a lookup through it would.
int make_directories(const fs::path& p) {
  // An empty path is taken as already made and succeeds.
  if (p.empty()) return 0;
  if (::mkdir(p.c_str(), 0777) == 0) return 0;
  int err = errno;
  // Only ENOENT (a missing parent) leads to recursion; any other failure, EEXIST included, counts
  // as success only if a directory now stands at p, which also covers another process making it
  // first.
  if (err != ENOENT) return is_dir(p) ? 0 : err;
  const fs::path parent = p.parent_path();
  // The root is its own parent and a bare relative name has an empty one, so the recursion stops
  // there and returns the ENOENT.
  if (parent.empty() || parent == p) return err;
  // Parents are made outermost first: for a/b/c with only a present, this call makes a/b and the
  // retry below makes a/b/c.
  if (int e = make_directories(parent); e != 0) return e;
  if (::mkdir(p.c_str(), 0777) == 0) return 0;
  err = errno;
  // The same check as above: losing the retry to another creator still counts as success.
  return is_dir(p) ? 0 : err;
}

// The store directory is made before the input is checked, so even a rejected file leaves the
// directory in place.
CommandResult trust_add(const TrustAdd& add, const RunContext& ctx) {
  const fs::path dir = trust_dir();
  if (int err = make_directories(dir); err != 0) return Err{os_error(err)};

  const auto ext = format::path_extension(add.cert);
  // The extension is compared exactly and without the dot, so "x.QPUB" or a file with no extension
  // is rejected.
  const bool is_cert = ext && *ext == "qcert";
  if (!is_cert && !(ext && *ext == "qpub")) {
    return Err{AppError("expected .qcert or .qpub file")};
  }
  // A path with an extension always has a file name.
  const fs::path target = dir / *format::path_file_name(add.cert);
  // The target is checked against the only input, the file being added, before anything is loaded
  // or written.
  QUVAR_CHECK(refuse_output_over_inputs(target, {add.cert}));

  std::string done;
  if (is_cert) {
    // The file is parsed and its identity binding checked before saving, so nothing reaches the
    // store unless both succeed; the entry is written out again from the parsed record, not copied
    // byte for byte.
    auto cert = format::load_cert_file(add.cert);
    if (!cert) return Err{failed_to_load(add.cert, cert.error())};
    QUVAR_CHECK(require_identity_binding(cert->subject_public_key, add.cert));
    QUVAR_CHECK(as_app_error(format::save_cert_file(target, *cert)));
    done = "Added cert for '" + escape_control(cert->subject) + "' (issuer: '" +
           escape_control(cert->issuer) + "') to trust store.";
  } else {
    auto pub = format::load_pub_file(add.cert);
    if (!pub) return Err{failed_to_load(add.cert, pub.error())};
    QUVAR_CHECK(require_identity_binding(*pub, add.cert));
    QUVAR_CHECK(as_app_error(format::save_pub_file(target, *pub)));
    done = "Added public key for '" + escape_control(pub->subject) + "' to trust store.";
  }
  // Quiet mode drops only this success line; the exit status is 0 either way.
  if (!ctx.quiet) QUVAR_CHECK(print_line(green(done)));
  return 0;
}

// One entry that cannot be listed must not hide the others: it is left out and named.
void warn_skipped_entry(const AppError& why) {
  // Goes to standard error, so the listing on standard output carries only the entries that were
  // kept.
  eprint_line(yellow("Skipped trust store entry: " + escape_control(why.message)));
}

// A store that cannot be read at all leaves keys empty and prints the same as an empty store;
// entries that fail on their own are warned about and skipped.
CommandResult trust_list(const RunContext& ctx) {
  auto listed = format::read_trust_store(config::home_dir());
  std::vector<format::QPubFile> keys;
  if (listed) {
    for (format::TrustStoreEntry& entry : *listed) {
      if (!entry.key) {
        warn_skipped_entry(
            AppError::context("failed to load " + format::display_path(entry.path),
                              entry.key.error().message()));
        continue;
      }
      // An entry whose keys are not its own would list under someone else's fingerprint.
      if (auto bound = require_identity_binding(*entry.key, entry.path); !bound) {
        warn_skipped_entry(bound.error());
        continue;
      }
      keys.push_back(std::move(entry.key).value());
    }
  }
  if (keys.empty()) {
    QUVAR_CHECK(print_line("Trust store is empty."));
    return 0;
  }
  // JSON keeps the raw fingerprint; the text form below shows it shortened through
  // format_fingerprint.
  if (ctx.json) {
    std::vector<Json> entries;
    for (const auto& k : keys) {
      entries.push_back({{"subject", k.subject},
                         {"suite", k.suite_name},
                         {"fingerprint", k.fingerprint},
                         {"created_at", k.created_at}});
    }
    QUVAR_CHECK(print_json_array(entries));
    return 0;
  }
  // Counts only the entries that passed both checks above, e.g. 3 when one of four entries was
  // skipped.
  std::string text = "Trusted keys (" + std::to_string(keys.size()) + "):\n";
  for (const auto& k : keys) {
    text += "  " + escape_control(k.subject) + " (" + escape_control(k.suite_name) +
            ")  FP: " + format_fingerprint(k.fingerprint, true) + "\n";
  }
  QUVAR_CHECK(write_stdout(text));
  return 0;
}

// The names in the store in directory order, "." and ".." left out.
Result<std::vector<std::string>, AppError> store_entries(const fs::path& dir) {
  // Errors opening the directory, a missing store included, come back as the errno message.
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Err{os_error(errno)};
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first is the only way to
    // tell the two apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      // errno is saved before closedir, which may set it again.
      const int err = errno;
      ::closedir(d);
      if (err != 0) return Err{os_error(err)};
      return names;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
}

// Removes every .qpub or .qcert entry whose fingerprint starts with the prefix, so a short prefix
// can remove several entries: "ab" matches both "ab12..." and "abf0...".
CommandResult trust_remove(const TrustRemove& remove, const RunContext& ctx) {
  // Every fingerprint begins with the empty prefix: it would empty the whole store.
  if (remove.fingerprint.empty()) {
    return Err{AppError("fingerprint prefix must not be empty")};
  }
  const fs::path dir = trust_dir();
  std::error_code ec;
  // A missing directory, or one whose existence cannot be checked, is reported as an empty store
  // with exit status 0.
  if (!fs::exists(dir, ec) || ec) {
    eprint_line(yellow("Trust store is empty."));
    return 0;
  }
  QUVAR_TRY(const std::vector<std::string> names, store_entries(dir));

  bool removed_any = false;
  for (const std::string& name : names) {
    const fs::path path = dir / name;
    const auto ext = format::path_extension(fs::path(name));
    std::string key;
    if (ext && *ext == "qpub") {
      auto pub = format::load_pub_file(path, RecordSource::Listed);
      // An entry that fails to load is passed over silently, unlike trust list, which warns about
      // it.
      if (!pub) continue;
      key = pub->fingerprint;
    } else if (ext && *ext == "qcert") {
      auto cert = format::load_cert_file(path, RecordSource::Listed);
      if (!cert) continue;
      // Certificates match on their certificate fingerprint and public keys on the key
      // fingerprint, so the same prefix is checked against a different value for each kind.
      key = cert->certificate_fingerprint;
    } else {
      continue;
    }
    if (!key.starts_with(remove.fingerprint)) continue;
    // The first failed unlink ends the command with an error; entries already removed stay
    // removed.
    if (::unlink(path.c_str()) != 0) return Err{os_error(errno)};
    removed_any = true;
    if (!ctx.quiet)
      QUVAR_CHECK(print_line(green("Removed: " + escape_control(display_path(path)))));
  }
  if (!removed_any) {
    // The prefix comes from the user and is escaped by yellow before it is shown.
    eprint_line(
        yellow("No entries found matching fingerprint prefix '" + remove.fingerprint + "'"));
  }
  return 0;
}

// Exit status 7 marks an invalid certificate in both JSON and text mode; failures to load or
// decode return an error instead.
CommandResult trust_verify(const TrustVerify& verify, const RunContext& ctx) {
  auto loaded = format::load_cert_file(verify.cert);
  if (!loaded)
    return Err{read_failure("failed to load cert: " + display_path(verify.cert), loaded.error())};
  const format::QCertFile& cert = *loaded;

  QUVAR_TRY(const format::CertVerdict verdict,
            check_certificate(cert, *ctx.provider, "failed to decode sig public key"));
  // Handled before anything else and without issuer or subject: JSON on standard output or a red
  // line on standard error, then status 7 as for any invalid certificate.
  if (verdict.problem == format::CertProblem::FingerprintMismatch) {
    if (ctx.json) {
      QUVAR_CHECK(print_json({{"error", "fingerprint mismatch"}, {"valid", false}}));
    } else {
      eprint_line(red("Certificate fingerprint mismatch \xE2\x80\x94 tampered or malformed."));
    }
    return 7;
  }
  // Beyond a bad signature, the certificate can fail on its subject keys or validity window;
  // those verdicts carry the reason.
  const auto reason = cert_problem_reason(verdict.problem);
  // In JSON mode the report goes to standard output whether the certificate is valid or not; in
  // text mode only the valid line does, and the invalid sentence goes to standard error.
  if (ctx.json) {
    Json report = {{"valid", verdict.valid()}, {"issuer", cert.issuer}, {"subject", cert.subject}};
    if (reason) report["reason"] = *reason;
    QUVAR_CHECK(print_json(report));
  } else if (verdict.valid()) {
    QUVAR_CHECK(print_line(green("Certificate is VALID.")));
  } else {
    eprint_line(red(cert_invalid_sentence(*verdict.problem)));
  }
  return verdict.valid() ? 0 : 7;
}

}  // namespace

CommandResult run_trust_command(const TrustCommand& command, const RunContext& ctx) {
  // Dispatches on the TrustCommand variant; anything that is not add, remove or list is taken as
  // verify, and std::get throws std::bad_variant_access if it is not that either.
  if (auto* a = std::get_if<TrustAdd>(&command)) return trust_add(*a, ctx);
  if (auto* r = std::get_if<TrustRemove>(&command)) return trust_remove(*r, ctx);
  if (std::holds_alternative<TrustList>(command)) return trust_list(ctx);
  return trust_verify(std::get<TrustVerify>(command), ctx);
}

}  // namespace quvar::cli
