// Writes the seed corpora of the fuzz targets that need valid, key-bound inputs (containers to
// the fixed key, envelopes, key and tau files with tiny costs, trust stores, configuration files
// and post-quantum inputs). Run from the source root after changing a format:
//   ninja -C build fuzz_make_seeds && build/format/fuzz/fuzz_make_seeds .
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_fixtures.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/mte_envelope.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/pq/oqs.hpp"

using namespace quvar;
namespace fs = std::filesystem;

namespace {

// Output root, set once by main before any seed is written; every corpus path is relative to it.
fs::path root;

// Creates the corpus directory on demand and writes the bytes raw, replacing any earlier seed of
// the same name.
void put(const std::string& dir, const std::string& name, ByteView bytes) {
  const fs::path d = root / dir;
  fs::create_directories(d);
  std::ofstream(d / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}
void put(const std::string& dir, const std::string& name, const std::string& text) {
  put(dir, name, as_bytes(text));
}

// Unwraps a result or throws its message; nothing catches it, so one failed step ends the run
// rather than writing a partial corpus.
template <class T>
T must(Result<T, crypto::CryptoError> r) {
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(r).value();
}

// Toggles the low bit of one byte, with the index taken modulo the size; for example, index 160 on
// a 100-byte buffer hits byte 60.
Bytes flipped(Bytes b, std::size_t at) {
  b[at % b.size()] ^= 0x01;
  return b;
}

// Container seeds are sealed to the fixed recipient key, so the open_container target can open the
// unaltered ones.
void containers() {
  const auto& key = fuzzing::recipient_key();
  const auto& p = fuzzing::fuzz_provider();
  const std::string dir = "format/fuzz/corpus/open_container";
  auto seal = [&](crypto::SuiteId suite, bool signed_, bool mte) {
    format::SealRequest r;
    r.recipient_kem_public_key = key.public_key;
    r.recipient_fingerprint = Fingerprint(fuzzing::kKeyFingerprint);
    r.plaintext = as_bytes("attack at dawn");
    r.provider = &p;
    r.suite_id = suite;
    // A placeholder 64-byte signature of 0x5a bytes, not one made by any key.
    if (signed_) r.signature = Bytes(64, 0x5a);
    if (mte) {
      // MTE sealing uses the same decoding seed and fingerprint the fuzz targets pass, with 4
      // sections.
      r.decoding_seed = fuzzing::kDecodingSeed;
      r.binding_fingerprint = Fingerprint(fuzzing::kKeyFingerprint);
      r.section_count = 4;
    }
    return must(format::seal_container(std::move(r)));
  };
  // The plain container is kept so the flipped and truncated variants differ from a valid input in
  // a single byte.
  const Bytes plain = seal(crypto::SuiteId::PQ5, false, false);
  put(dir, "pq5", plain);
  put(dir, "pq5_signed", seal(crypto::SuiteId::PQ5, true, false));
  put(dir, "mte_pq5", seal(crypto::SuiteId::MtePq5, false, true));
  put(dir, "pq5_kem_ct_flipped", flipped(plain, 160));
  put(dir, "pq5_payload_flipped", flipped(plain, plain.size() - 3));
  // Drops only the last byte.
  put(dir, "pq5_truncated", ByteView(plain.data(), plain.size() - 1));
}

void envelopes() {
  const std::string dir = "format/fuzz/corpus/mte_envelope";
  const Bytes ct(40, 0x33);
  // Envelopes with 1, 8 and 64 sections over the same 40-byte ciphertext, so envelope lengths vary
  // while the content stays fixed.
  for (std::uint8_t n : {1, 8, 64}) {
    put(dir, "sections_" + std::to_string(n),
        must(
            format::seal_mte_envelope(ct, fuzzing::kDecodingSeed, fuzzing::kKeyFingerprint, n, 0)));
  }
  // A second envelope with a 3-byte ciphertext, 2 sections and a final argument of 1, used only as
  // the base of the flipped seed.
  const Bytes e = must(format::seal_mte_envelope(Bytes(3, 1), fuzzing::kDecodingSeed,
                                                 fuzzing::kKeyFingerprint, 2, 1));
  put(dir, "digest_flipped", flipped(e, 20));
}

// Defaults of 8, 1 and 1 fall within the key_unwrap target's budget (memory ≤ 1024, time ≤ 2,
// lanes ≤ 8), as does tiny(16, 2, 2), so that target derives keys for these seeds.
crypto::KdfParams tiny(std::uint32_t m = 8, std::uint32_t t = 1, std::uint32_t l = 1) {
  crypto::KdfParams k;
  k.memory_cost = m;
  k.time_cost = t;
  k.parallelism = l;
  k.salt = base64_encode(Bytes(16, 7));
  return k;
}

// The public keys are short text, not real keys; the fingerprint is computed from the subject and
// those same bytes, so identity_fingerprint_matches has a consistent file to check.
format::QKeyFile key_file(const crypto::KdfParams& kdf) {
  format::QKeyFile k;
  k.suite_id = 0x0101;
  k.suite_name = "PQ5";
  k.subject = "fuzz@example.org";
  k.key_id = "6f1c1a56-2a55-4c5e-9a43-4d1b7e0c9f11";
  k.kem_public_key = base64_encode(as_bytes("kem public"));
  k.sig_public_key = base64_encode(as_bytes("sig public"));
  k.fingerprint = hex_encode(crypto::identity_fingerprint(
      {k.subject, {}, {}}, crypto::SuiteId::PQ5, as_bytes("kem public"), as_bytes("sig public")));
  k.kdf = kdf;
  // Both secrets are wrapped under the passphrase the fuzz targets use and the costs given here.
  k.kem_secret_encrypted =
      must(crypto::wrap_secret(as_bytes(fuzzing::kPassphrase), as_bytes("kem secret"), kdf));
  k.sig_secret_encrypted =
      must(crypto::wrap_secret(as_bytes(fuzzing::kPassphrase), as_bytes("sig secret"), kdf));
  k.key_usage.bits = 15;
  k.created_at = "2026-01-01T00:00:00Z";
  return k;
}

void key_and_tau_files() {
  const std::string dir = "format/fuzz/corpus/key_unwrap";
  const format::QKeyFile k = key_file(tiny());
  put(dir, "qkey_tiny_costs.json", format::key_file_to_json(k));
  put(dir, "qkey_two_lanes.json", format::key_file_to_json(key_file(tiny(16, 2, 2))));
  // The huge-cost copies keep blobs wrapped under tiny costs while announcing far larger ones, so
  // only the cost checks stand between them and a derivation.
  format::QKeyFile slow = k;
  // The largest std::uint32_t value.
  slow.kdf.time_cost = 4294967295u;
  put(dir, "qkey_huge_time.json", format::key_file_to_json(slow));
  format::QKeyFile big = k;
  big.kdf.memory_cost = 2097152;
  put(dir, "qkey_huge_memory.json", format::key_file_to_json(big));

  format::QTauFile t;
  t.suite_id = 0x0200;
  t.suite_name = "MTE-PQ5";
  t.key_fingerprint = k.fingerprint;
  t.section_count = 8;
  t.policy_label = "default";
  t.created_at = "2026-01-01T00:00:00Z";
  t.kdf = tiny();
  // The tau secret is the decoding seed in base64 plus a zero, serialized as JSON and then wrapped
  // like the key secrets.
  const std::string secret = format::tau_secret_to_json({base64_encode(fuzzing::kDecodingSeed), 0});
  t.tau_encrypted =
      must(crypto::wrap_secret(as_bytes(fuzzing::kPassphrase), as_bytes(secret), t.kdf));
  put(dir, "qtau_tiny_costs.json", format::tau_file_to_json(t));
  // Raised after wrapping, so this seed also announces costs that differ from those its blob was
  // made with.
  t.kdf.parallelism = 16777215;
  put(dir, "qtau_huge_lanes.json", format::tau_file_to_json(t));

  // Named entries separated by lines of two dashes: two copies of the public key of k, a
  // plain-text note, an empty JSON array, and a name that starts with dots.
  put("format/fuzz/corpus/trust_store", "two_keys_and_a_note",
      "alice.qpub\n" + format::pub_file_to_json(format::public_key_of(k)) +
          "\n--\nnotes.txt\nnot a key\n--\nbob.qpub\n[]\n--\n..qpub\n" +
          format::pub_file_to_json(format::public_key_of(k)));
}

void pq_inputs() {
  const std::string dir = "pq/fuzz/corpus/pq_decoders";
  // Selector bits: 0 KEM / 1 signature, then the algorithm, then (KEM) encapsulate / decapsulate.
  const char* const names[] = {"kem768_encaps", "sig3_verify",   "kem1024_encaps", "sig5_verify",
                               "kem768_decaps", "sig3_verify_b", "kem1024_decaps", "sig5_verify_b"};
  for (std::uint8_t pick = 0; pick < 8; ++pick) {
    Bytes in{pick};
    // Each seed is the selector byte followed by 6000 patterned bytes truncated to 8 bits; for
    // example, pick 2 at i = 7 gives 7·37 + 2 = 261, stored as 5.
    for (std::size_t i = 0; i < 6000; ++i) in.push_back(static_cast<std::uint8_t>(i * 37 + pick));
    put(dir, names[pick], in);
  }
  // A real signature, so verification runs to its end.
  pq::Sig* s = pq::sig_new("Dilithium3");
  Bytes pk(s->length_public_key), sk(s->length_secret_key), sig(s->length_signature);
  s->keypair(pk.data(), sk.data());
  std::size_t len = 0;
  const Bytes msg = to_bytes("signed message");
  // sign reports the actual signature length in len; only that many bytes go into the seed.
  s->sign(sig.data(), &len, msg.data(), msg.size(), sk.data());
  // Selector 1 followed by the public key, the signature and the message.
  Bytes in{1};
  in.insert(in.end(), pk.begin(), pk.end());
  in.insert(in.end(), sig.begin(), sig.begin() + static_cast<std::ptrdiff_t>(len));
  in.insert(in.end(), msg.begin(), msg.end());
  put(dir, "sig3_valid", in);
  pq::sig_free(s);
}

void config_files() {
  // TOML seeds: a complete file, a partial one with an unknown table, a wrongly typed value, a
  // syntax error, and a host string whose TOML escapes yield control characters.
  const std::string dir = "config/fuzz/corpus/config_file";
  put(dir, "full.toml",
      "[defaults]\nsuite = \"pq5\"\nprovider = \"auto\"\narmor = false\ncolor = \"auto\"\n\n"
      "[security]\nrequire_signature = false\nallow_mock = false\nkdf_memory = 65536\n"
      "kdf_time = 3\nkdf_threads = 4\nmax_upload_mb = 100\n\n[playground]\nhost = "
      "\"127.0.0.1\"\nport = 8420\nopen_browser = true\ntheme = \"dark\"\n");
  put(dir, "partial.toml", "[defaults]\nsuite = \"mte-pq5\"\n[unknown]\nx = 1\n");
  put(dir, "wrong_types.toml", "[security]\nkdf_time = \"three\"\n");
  put(dir, "broken.toml", "[defaults\nsuite = ");
  put(dir, "control.toml", "[playground]\nhost = \"\\u001b]0;x\\u0007\"\n");
}

}  // namespace

// With no argument the current directory is the root, so it must be run from the source root for
// the corpus paths to land in the tree.
int main(int argc, char** argv) {
  root = argc > 1 ? fs::path(argv[1]) : fs::current_path();
  containers();
  envelopes();
  key_and_tau_files();
  pq_inputs();
  config_files();
  std::puts("seeds written");
  return 0;
}
