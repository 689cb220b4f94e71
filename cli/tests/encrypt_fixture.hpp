#pragma once
// Key bundles made by `quvar keygen` with cheap Argon2id costs, and opening a container the
// way its recipient would (through the format library, so a test can look at the header, the
// envelope and the signature as well as the plaintext).
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/common/random.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/container_report.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/format/timestamp.hpp"
#include "quvar/provider/provider.hpp"
#include "support/files.hpp"
#include "support/run_quvar.hpp"

namespace quvar::testing::encrypt {

namespace fs = std::filesystem;
using crypto::SuiteId;

inline const provider::CryptoProvider& test_provider() {
  static const auto p = [] {
    auto r = provider::select_provider();
    if (!r) throw std::runtime_error("no provider");
    return std::move(r).value();
  }();
  return *p;
}

// The τ datum of an MTE-PQ5 bundle, with its secret unwrapped.
struct Tau {
  fs::path path;
  std::array<std::uint8_t, 32> seed{};
  std::uint8_t sections = 0;
};

// A key bundle on disk and what a test needs of it.
struct Bundle {
  fs::path key_path, pub_path, pass_path;
  std::string passphrase;
  format::QKeyFile key;
  format::QPubFile pub;
  SecretBytes kem_secret;
  Bytes sig_public;
  Fingerprint fingerprint{};
  std::optional<Tau> tau;
};

// "{dir}/{name}_example_org.qkey" etc. for the subject "{name}@example.org", made by the
// program; the passphrase is also left in "{dir}/{name}.pass".
inline Bundle keygen(const fs::path& dir, const std::string& name, std::string_view suite,
                     const std::string& passphrase) {
  Bundle b;
  b.passphrase = passphrase;
  b.pass_path = dir / (name + ".pass");
  fs::create_directories(dir);
  write_file(b.pass_path, passphrase + "\n");
  RunOptions o;
  o.env = {{"HOME", dir.string()}};
  const auto r =
      run_quvar({"keygen", "--subject", name + "@example.org", "--suite", std::string(suite),
                 "--passphrase-file", b.pass_path.string(), "--out-dir", dir.string(),
                 "--kdf-memory", "256", "--kdf-time", "1", "--kdf-threads", "1", "--quiet"},
                o);
  if (r.status != 0) throw std::runtime_error("keygen: " + r.err);
  const std::string stem = name + "_example_org";
  b.key_path = dir / (stem + ".qkey");
  b.pub_path = dir / (stem + ".qpub");

  auto key = format::load_key_file(b.key_path);
  auto pub = format::load_pub_file(b.pub_path);
  if (!key || !pub) throw std::runtime_error("keygen wrote no readable bundle");
  b.key = std::move(key).value();
  b.pub = std::move(pub).value();
  auto kem = crypto::unwrap_secret(as_bytes(passphrase), b.key.kem_secret_encrypted, b.key.kdf);
  auto sig_pk = base64_decode(b.key.sig_public_key);
  auto fp = hex_decode(b.key.fingerprint);
  if (!kem || !sig_pk || !fp || fp->size() != 32) throw std::runtime_error("bundle contents");
  b.kem_secret = std::move(kem).value();
  b.sig_public = std::move(sig_pk).value();
  std::copy(fp->begin(), fp->end(), b.fingerprint.begin());

  const fs::path tau_path = dir / (stem + ".qtau");
  if (fs::exists(tau_path)) {
    auto file = format::load_tau_file(tau_path);
    if (!file) throw std::runtime_error("tau file");
    auto secret_json = crypto::unwrap_secret(as_bytes(passphrase), file->tau_encrypted, file->kdf);
    if (!secret_json) throw std::runtime_error("tau passphrase");
    auto secret = format::tau_secret_from_json(as_text(secret_json->view()));
    auto seed = secret ? base64_decode(secret->decoding_seed)
                       : Result<Bytes, std::string>(Err{std::string()});
    if (!seed || seed->size() != 32) throw std::runtime_error("tau secret");
    Tau t;
    t.path = tau_path;
    t.sections = file->section_count;
    std::copy(seed->begin(), seed->end(), t.seed.begin());
    b.tau = t;
  }
  return b;
}

// A further τ datum for `owner` with `sections` sections, written through the library (the
// bundle's own has the default count).
inline Tau write_tau(const fs::path& path, const Bundle& owner, std::uint8_t sections,
                     const std::string& passphrase) {
  Tau t;
  t.path = path;
  t.sections = sections;
  if (!os_random(t.seed)) throw std::runtime_error("random");
  format::QTauFile f;
  f.suite_id = crypto::suite_number(SuiteId::MtePq5);
  f.suite_name = "MTE-PQ5";
  f.key_fingerprint = owner.key.fingerprint;
  f.section_count = sections;
  f.policy_label = "default";
  f.created_at = format::utc_timestamp_now();
  f.kdf = crypto::KdfParams::generate(256, 1, 1).value();
  const std::string secret = format::tau_secret_to_json({base64_encode(t.seed), 0});
  f.tau_encrypted = crypto::wrap_secret(as_bytes(passphrase), as_bytes(secret), f.kdf).value();
  if (!format::save_tau_file(path, f)) throw std::runtime_error("write tau");
  return t;
}

inline Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The container bytes of a raw or armored (as a message) container.
inline Bytes raw_container(const std::string& data) {
  if (data.rfind("-----BEGIN", 0) != 0) return bytes_of(data);
  auto d = format::armor_decode(data);
  if (!d) throw std::runtime_error("armor: " + d.error().message());
  if (d->kind != format::ArmorKind::Message) throw std::runtime_error("armor kind");
  return d->bytes;
}

// What the recipient gets out of a container (raw or armored).
struct Opened {
  format::ParsedContainer parsed;
  format::OpenedMessage message;
  std::string plaintext() const { return std::string(as_text(message.plaintext)); }
};

// Throws when the container does not parse or open (with the τ datum's seed when given).
inline Opened open_as(const std::string& data, const Bundle& recipient, const Tau* tau = nullptr) {
  const Bytes raw = raw_container(data);
  auto parsed = format::parse_container(raw);
  if (!parsed) throw std::runtime_error("parse: " + parsed.error().message());
  format::OpenRequest req;
  req.kem_secret_key = recipient.kem_secret.view();
  req.provider = &test_provider();
  req.suite_id = *crypto::suite_from_number(parsed->suite_id);
  if (tau)
    req.tau = format::TauKey{format::View32(tau->seed), format::View32(recipient.fingerprint)};
  auto opened = format::open_container(*parsed, req);
  if (!opened) throw std::runtime_error("open: " + opened.error().message());
  return {std::move(parsed).value(), std::move(opened).value()};
}

inline std::optional<format::ContainerReport> inspect(const std::string& data) {
  auto report = format::inspect_container(raw_container(data));
  if (!report) return std::nullopt;
  return std::move(report).value();
}

}  // namespace quvar::testing::encrypt
