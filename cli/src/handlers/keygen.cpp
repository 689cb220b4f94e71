// Key generation (keys generate, keygen) and public key export (keys public, pub).
#include <fcntl.h>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "handlers.hpp"
#include "quvar/cli/output.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/io_error.hpp"
#include "quvar/common/random.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/atomic_file.hpp"
#include "quvar/format/files.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/paths.hpp"
#include "quvar/format/records.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/format/timestamp.hpp"
#include "files/file_helpers.hpp"
#include "unlock/key_pairs.hpp"
#include "unlock/passphrase.hpp"
#include "checks/record_checks.hpp"
#include "unlock/tau_unlock.hpp"
#include "checks/unicode_text.hpp"
#include "files/paths.hpp"
#include "app_result.hpp"
#include "files/read_file.hpp"

namespace quvar::cli {
namespace {

namespace fs = std::filesystem;
using crypto::SuiteId;

// What a refusal to replace a file tells the user to do.
constexpr std::string_view kOverwrite = "--overwrite to replace";

bool has_extension_among(const fs::path& path, std::initializer_list<std::string_view> exts) {
  const auto ext = format::path_extension(path);
  if (!ext) return false;
  for (std::string_view e : exts)
    if (*ext == e) return true;
  return false;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  return format::path_with_suffix(path, suffix);
}

Result<void, IoError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{IoError::last()};
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The line-input prompt for the subject: drawn on standard error, which must be a terminal;
// the answer comes from standard input when that is a terminal, else from the controlling
// terminal. An empty answer asks again.
Result<std::string, AppError> prompt_subject() {
  auto io_error = [](const IoError& e) { return AppError("IO error: " + e.text); };
  if (::isatty(2) == 0) return Err{AppError("IO error: not a terminal")};

  int fd = 0;
  bool opened = false;
  if (::isatty(0) == 0) {
    do {
      fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Err{io_error(IoError::last())};
    opened = true;
  }
  struct Closer {
    int fd;
    bool active;
    ~Closer() {
      if (active) ::close(fd);
    }
  } closer{fd, opened};

  for (;;) {
    if (auto w = write_all(2, "Identity (email or identifier): "); !w) {
      return Err{io_error(w.error())};
    }
    std::string line;
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(fd, &c, 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err{io_error(IoError::last())};
      }
      if (n == 0) return Err{AppError("IO error: unexpected end of file")};
      if (c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!utf8_valid(line)) return Err{AppError("IO error: stream did not contain valid UTF-8")};
    if (!line.empty()) return line;
  }
}

// Random: 64 hex digits of 32 random bytes, always shown once on standard error (it is the
// only copy). Then the variable, then the file, then a new passphrase typed twice.
Result<SecretString, AppError> bundle_passphrase(const KeyGenArgs& args, const RunContext& ctx) {
  if (args.random_passphrase) {
    SecretArray<32> raw;
    QUVAR_CHECK(as_app_error(os_random(std::span(raw.array()))));
    std::string hex = hex_encode(raw.view());
    SecretString passphrase = SecretString::take(hex);
    // Sized up front so no reallocation leaves an unwiped copy behind.
    constexpr std::string_view kLabel = "Generated passphrase: ";
    std::string line;
    line.reserve(kLabel.size() + passphrase.size() + 1);
    line.append(kLabel);
    line.append(passphrase.str());
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    wipe_container(line);
    return passphrase;
  }
  if (args.passphrase_env)
    return read_passphrase("Passphrase", std::nullopt, args.passphrase_env, false);
  if (args.passphrase_file)
    return read_passphrase("Passphrase", args.passphrase_file, std::nullopt, false);
  if (ctx.quiet && !args.ask_passphrase) return Err{AppError("no passphrase source provided")};
  return read_new_passphrase("Key passphrase");
}

// A letter or digit in the Unicode sense (Alphabetic, or Nd, Nl, No).
bool is_alphanumeric(UChar32 c) {
  if (u_isUAlphabetic(c)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Letters, digits and "-" stay; every other character becomes one "_".
std::string subject_file_name(std::string_view subject) {
  std::string name;
  const auto* s = reinterpret_cast<const std::uint8_t*>(subject.data());
  const auto len = static_cast<std::int32_t>(subject.size());
  std::int32_t i = 0;
  while (i < len) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, len, c);
    if (c == '-' || (c >= 0 && is_alphanumeric(c))) {
      name.append(
          subject.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      name.push_back('_');
    }
  }
  return name;
}

// The path both key files share before their suffixes.
fs::path bundle_base(const KeyGenArgs& args, std::string_view subject) {
  if (args.out) {
    fs::path prefix = *args.out;
    if (has_extension_among(prefix, {"qkey", "qpub", "qcert"})) {
      prefix = format::path_with_extension(prefix, "");
    }
    if (!args.out_dir) return prefix;
    if (auto name = format::path_file_name(prefix)) return *args.out_dir / *name;
    return *args.out_dir / prefix;
  }
  const fs::path dir = args.out_dir.value_or(fs::path("."));
  return dir / subject_file_name(subject);
}

Result<void, AppError> create_parent_directory(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Err{AppError(IoError::from_errno(ec.value()).message())};
  return {};
}

// The temporary τ datum of a new MTE-PQ5 bundle, written but not yet renamed.
Result<format::AtomicFile, AppError> prepare_bundle_tau(const fs::path& tau_path,
                                                        const format::QTauFile& tau) {
  const std::string text = format::tau_file_to_json(tau);
  auto file = format::AtomicFile::create(
      tau_path, {.mode = format::kOwnerOnly,
                 .sync = true,
                 .temp = tau_temp_path(tau_path),
                 .temp_label = "failed to write \u03c4 datum",
                 .rename_error = fmt::format("failed to finalize {}",
                                             format::display_path(tau_path))});
  if (!file) return Err{AppError(std::move(file).error().message)};
  if (auto w = file->write(as_bytes(text)); !w) return Err{AppError(std::move(w).error().message)};
  return std::move(file).value();
}

}  // namespace

CommandResult generate_key_bundle(const KeyGenArgs& args, const RunContext& ctx) {
  // Refused before any prompt, in the words a file with these costs would get.
  crypto::KdfParams requested;
  requested.memory_cost = args.kdf_memory;
  requested.time_cost = args.kdf_time;
  requested.parallelism = args.kdf_threads;
  if (auto problem = crypto::kdf_costs_problem(requested)) return Err{AppError(*problem)};

  std::string subject;
  if (args.subject) {
    subject = *args.subject;
  } else if (ctx.quiet) {
    return Err{AppError("--subject required in quiet mode")};
  } else {
    QUVAR_TRY(subject, prompt_subject());
  }

  QUVAR_TRY(const SecretString passphrase, bundle_passphrase(args, ctx));

  const SuiteId suite = suite_arg_to_suite_id(args.suite);
  const std::string suite_name(crypto::suite_display_name(suite));
  auto kdf = crypto::KdfParams::generate(args.kdf_memory, args.kdf_time, args.kdf_threads);
  if (!kdf) return Err{AppError(kdf.error().message())};

  if (!ctx.quiet) {
    QUVAR_CHECK(
        print_line(cyan(fmt::format("Generating {} key bundle for '{}'...", suite_name, subject))));
  }

  QUVAR_TRY(NewKeyPairs pairs,
            new_key_pairs(*ctx.provider, suite, crypto::KeyIdentity{subject, args.name, args.org}));
  const std::string& fingerprint = pairs.fingerprint;
  QUVAR_TRY(WrappedSecrets wrapped,
            wrap_secret_pair(passphrase, pairs.kem.secret_key, pairs.sig.secret_key, *kdf,
                             "failed to wrap KEM secret key", "failed to wrap sig secret key"));
  // Nothing below needs the secret halves.
  pairs.kem.secret_key.wipe();
  pairs.sig.secret_key.wipe();

  format::QKeyFile key;
  key.suite_id = crypto::suite_number(suite);
  key.suite_name = suite_name;
  key.subject = subject;
  key.display_name = args.name;
  key.organization = args.org;
  key.key_usage = parse_usage_text(args.usage);
  const auto now = format::unix_now();
  key.created_at = format::utc_timestamp_at(now);
  if (args.expires_days != 0) key.expires_at = format::expiry_timestamp(args.expires_days, now);
  auto key_id = crypto::new_key_id();
  if (!key_id) return Err{AppError(key_id.error().message())};
  key.key_id = std::move(key_id).value();
  key.fingerprint = fingerprint;
  key.kdf = std::move(kdf).value();
  key.kem_secret_encrypted = std::move(wrapped.kem);
  key.sig_secret_encrypted = std::move(wrapped.sig);
  key.kem_public_key = base64_encode(pairs.kem.public_key);
  key.sig_public_key = base64_encode(pairs.sig.public_key);
  key.export_policy = format::ExportPolicy::NonExportable;
  key.hardware_bound = false;
  const format::QPubFile pub = format::public_key_of(key);

  const fs::path base = bundle_base(args, subject);
  const fs::path qkey_path = with_suffix(base, ".qkey");
  const fs::path qpub_path = with_suffix(base, ".qpub");
  const bool replace = args.overwrite || ctx.force;
  if (path_exists(qkey_path) && !replace) return Err{already_exists(qkey_path, kOverwrite)};
  if (path_exists(qpub_path) && !replace) return Err{already_exists(qpub_path, kOverwrite)};
  std::optional<fs::path> qtau_path;
  if (suite == SuiteId::MtePq5) {
    qtau_path = has_extension_among(qkey_path, {"qkey", "qpub", "qtau"})
                    ? format::path_with_extension(qkey_path, "qtau")
                    : with_suffix(qkey_path, ".qtau");
    // Refused before any file is written: a new key beside a τ datum it cannot use would be a
    // bundle that no longer fits together.
    if (path_exists(*qtau_path) && !replace) return Err{already_exists(*qtau_path, kOverwrite)};
  }

  QUVAR_CHECK(create_parent_directory(qkey_path));
  // The bundle is replaced as a whole: every temporary is written and flushed before the first
  // rename, so a failure up to then leaves the old files as they were. A kill between two
  // renames cannot be undone; the order makes the state in between a sound one. The public
  // key goes first: until the private key follows, the old private key (and its τ datum) still
  // opens every message sealed to the old public key, and the stray new public key shows a
  // fingerprint no message uses yet. The τ datum goes last, since without the private key it
  // belongs to it is worth nothing.
  auto key_file = format::prepare_key_file(qkey_path, key);
  if (!key_file) return Err{AppError(std::move(key_file).error().message)};
  auto pub_file = format::prepare_public_key_file(qpub_path, pub, /*sync=*/true);
  if (!pub_file) return Err{AppError(std::move(pub_file).error().message)};
  format::AtomicBundle bundle;
  bundle.add(std::move(pub_file).value());
  bundle.add(std::move(key_file).value());
  if (qtau_path) {
    QUVAR_TRY(const format::QTauFile tau,
              make_tau_datum(fingerprint, 8, "default", 0, key.kdf, passphrase.str()));
    QUVAR_TRY(format::AtomicFile tau_file, prepare_bundle_tau(*qtau_path, tau));
    bundle.add(std::move(tau_file));
  }
  if (auto w = bundle.commit(); !w) return Err{AppError(std::move(w).error().message)};

  if (args.armor) {
    QUVAR_CHECK(write_armored_copy(qkey_path, format::ArmorKind::PrivateKey, replace));
    QUVAR_CHECK(write_armored_copy(qpub_path, format::ArmorKind::PublicKey, replace));
  }

  if (args.json || ctx.json) {
    Json report = Json::object();
    report["fingerprint"] = fingerprint;
    report["key_id"] = key.key_id;
    report["qkey_path"] = format::display_path(qkey_path);
    report["qpub_path"] = format::display_path(qpub_path);
    if (qtau_path) report["qtau_path"] = format::display_path(*qtau_path);
    report["subject"] = subject;
    report["suite"] = suite_name;
    QUVAR_CHECK(print_json(report));
  } else if (!ctx.quiet) {
    QUVAR_CHECK(print_line(green("Key bundle generated successfully.")));
    std::vector<TableRow> rows = {
        {"Key ID", key.key_id},
        {"Subject", subject},
        {"Suite", suite_name},
        {"Fingerprint", format_fingerprint(fingerprint, false)},
        {"Private key", format::display_path(qkey_path)},
        {"Public key", format::display_path(qpub_path)},
    };
    if (qtau_path) rows.emplace_back("\u03c4 datum", format::display_path(*qtau_path));
    print_table(rows);
    if (qtau_path) {
      QUVAR_CHECK(
          print_line(cyan("Keep the .qtau file private. It is required for MTE-PQ5 decryption.")));
    }
  }
  return 0;
}

CommandResult export_public_key(const KeyPublicArgs& args, const RunContext& ctx) {
  auto loaded = format::load_key_file(args.key);
  if (!loaded) {
    return Err{read_failure(fmt::format("failed to load key: {}", format::display_path(args.key)),
                            loaded.error())};
  }
  const format::QKeyFile& key = *loaded;
  // Its public half would go out under a fingerprint its keys do not give.
  QUVAR_CHECK(require_identity_binding(key, args.key));

  if (args.passphrase_file) {
    QUVAR_CHECK(require_bounded_costs(key.kdf, args.key));
    QUVAR_TRY(SecretString passphrase,
              read_passphrase("Passphrase", args.passphrase_file, std::nullopt, false));
    auto secret = crypto::unwrap_secret(passphrase, key.kem_secret_encrypted, key.kdf);
    passphrase.wipe();
    if (!secret) return Err{AppError("passphrase is incorrect")};
    secret->wipe();
  }

  const format::QPubFile pub = format::public_key_of(key);
  const fs::path out = args.out ? *args.out : format::path_with_extension(args.key, "qpub");

  if (args.json || ctx.json || out == fs::path("-")) {
    QUVAR_CHECK(write_stdout(format::pub_file_to_json(pub) + "\n"));
    return 0;
  }

  // Replacing the private key file with its own public half would lose the key for good.
  if (is_same_file(out, args.key)) {
    return Err{AppError(fmt::format("refusing to overwrite the private key file {}",
                                    format::display_path(args.key)))};
  }
  if (auto w = format::write_public_key_file(out, pub); !w) {
    return Err{AppError(std::move(w).error().message)};
  }
  if (args.armor) {
    QUVAR_CHECK(write_armored_copy(out, format::ArmorKind::PublicKey, ctx.force));
  }
  if (!ctx.quiet) {
    QUVAR_CHECK(
        print_line(green(fmt::format("Public key written to {}", format::display_path(out)))));
  }
  return 0;
}

}  // namespace quvar::cli
