/*
 * Reads, writes and checks private and public key files. Each record type has a static table of
 * field descriptors, built once from the shared identity members followed by its own. The same
 * table drives parsing through read_record and output through write_record, so its order sets both
 * the member order in written JSON and the element order accepted in array form. Files are written
 * through AtomicFile, either prepared and left for the caller to commit or committed at once.
 * public_key_of derives a public record from a private one, and identity_fingerprint_matches
 * recomputes the fingerprint from identity and public keys and compares it with the stored one.
 */
#include "quvar/format/key_files.hpp"

#include <fmt/format.h>

#include <iterator>
#include <vector>

#include "quvar/common/base64.hpp"
#include "quvar/format/paths.hpp"

namespace quvar::format {

using json::Field;
using json::Value;

namespace {

// The leading members both key files share, in the order both records are written.
template <class R>
std::vector<Field<R>> identity_fields() {
  // Optional fields may be absent when reading. A missing required field makes an object-form read
  // fail.
  return {
      json::required("type", &R::type, json::as_string),
      json::required("version", &R::version, json::as_string),
      json::required("suite_id", &R::suite_id, json::as_u16),
      json::required("suite_name", &R::suite_name, json::as_string),
      json::required("subject", &R::subject, json::as_string),
      json::optional("display_name", &R::display_name, json::as_string),
      json::optional("organization", &R::organization, json::as_string),
      json::required("key_id", &R::key_id, json::as_string),
      json::required("fingerprint", &R::fingerprint, json::as_string),
  };
}

// rest is moved onto the end of head, so the shared identity fields always come first.
template <class R>
std::vector<Field<R>> followed_by(std::vector<Field<R>> head, std::vector<Field<R>> rest) {
  head.insert(head.end(), std::make_move_iterator(rest.begin()),
              std::make_move_iterator(rest.end()));
  return head;
}

const std::vector<Field<QKeyFile>>& key_fields() {
  using K = QKeyFile;
  // A function-local static is built on the first call and then shared by every later read and
  // write.
  static const std::vector<Field<K>> f = followed_by<K>(
      identity_fields<K>(),
      {
          json::required("kdf", &K::kdf, as_kdf_params),
          json::required("kem_secret_encrypted", &K::kem_secret_encrypted, as_encrypted_blob),
          json::required("sig_secret_encrypted", &K::sig_secret_encrypted, as_encrypted_blob),
          json::required("kem_public_key", &K::kem_public_key, json::as_string),
          json::required("sig_public_key", &K::sig_public_key, json::as_string),
          json::required("key_usage", &K::key_usage, as_key_usage),
          json::required("export_policy", &K::export_policy, as_export_policy),
          json::required("hardware_bound", &K::hardware_bound, json::as_bool),
          json::required("created_at", &K::created_at, json::as_string),
          json::optional("expires_at", &K::expires_at, json::as_string),
      });
  return f;
}

const std::vector<Field<QPubFile>>& pub_fields() {
  using P = QPubFile;
  static const std::vector<Field<P>> f =
      followed_by<P>(identity_fields<P>(),
                     {
                         json::required("kem_public_key", &P::kem_public_key, json::as_string),
                         json::required("sig_public_key", &P::sig_public_key, json::as_string),
                         json::required("key_usage", &P::key_usage, as_key_usage),
                         json::optional("policy_hash", &P::policy_hash, json::as_string),
                         json::required("created_at", &P::created_at, json::as_string),
                         json::optional("expires_at", &P::expires_at, json::as_string),
                     });
  return f;
}

}  // namespace

// ---- private key files ----

Result<QKeyFile, JsonError> read_key_file_value(json::Reader& r) {
  const auto& f = key_fields();
  // The name given here appears in invalid-type and array-length error messages.
  return json::read_record<QKeyFile>(r, "struct QKeyFile", f);
}

Result<QKeyFile, JsonError> key_file_from_json(std::string_view text) {
  return json::read_document<QKeyFile>(text, read_key_file_value);
}

Result<QKeyFile, CryptoError> load_key_file(const std::filesystem::path& path,
                                            RecordSource source) {
  return load_record_file(path, "qkey", key_file_from_json, source);
}

Value key_file_value(const QKeyFile& k) {
  return json::write_record<QKeyFile>(k, key_fields());
}

std::string key_file_to_json(const QKeyFile& key) {
  return json::write_pretty(key_file_value(key));
}

Result<AtomicFile, FileWriteError> prepare_key_file(const std::filesystem::path& target,
                                                    const QKeyFile& key) {
  std::string text = key_file_to_json(key);
  // A crash must never leave an empty or partial key behind the target's name.
  QUVAR_TRY(AtomicFile file,
            AtomicFile::create(target, {.mode = kOwnerOnly,
                                        .sync = true,
                                        .temp = path_with_extension(target, "qkey.tmp"),
                                        .temp_label = "failed to write temp key file"}));
  // The temp file sits beside the target: for id.qkey it is id.qkey.tmp, because
  // path_with_extension replaces the existing extension. A write failure returns before any
  // commit.
  QUVAR_CHECK(file.write(as_bytes(text)));
  // The file is returned uncommitted. write_key_file commits it at once, while other callers
  // choose when to commit.
  return file;
}

Result<void, FileWriteError> write_key_file(const std::filesystem::path& target,
                                            const QKeyFile& key) {
  QUVAR_TRY(AtomicFile file, prepare_key_file(target, key));
  return file.commit();
}

// ---- public key files ----

Result<QPubFile, JsonError> read_pub_file_value(json::Reader& r) {
  const auto& f = pub_fields();
  return json::read_record<QPubFile>(r, "struct QPubFile", f);
}

Result<QPubFile, JsonError> pub_file_from_json(std::string_view text) {
  return json::read_document<QPubFile>(text, read_pub_file_value);
}

Result<QPubFile, CryptoError> load_pub_file(const std::filesystem::path& path,
                                            RecordSource source) {
  return load_record_file(path, "qpub", pub_file_from_json, source);
}

Value pub_file_value(const QPubFile& p) {
  return json::write_record<QPubFile>(p, pub_fields());
}

std::string pub_file_to_json(const QPubFile& pub) {
  return json::write_pretty(pub_file_value(pub));
}

Result<void, CryptoError> save_pub_file(const std::filesystem::path& path, const QPubFile& pub) {
  std::string text = pub_file_to_json(pub);
  // Unlike prepare_public_key_file, this writes through write_world_readable_file and not through
  // an AtomicFile with a temp name.
  return write_world_readable_file(path, as_bytes(text));
}

Result<AtomicFile, FileWriteError> prepare_public_key_file(const std::filesystem::path& target,
                                                           const QPubFile& pub, bool sync) {
  std::string text = pub_file_to_json(pub);
  // Here sync is the caller's choice, whereas private key files are always created with sync set.
  QUVAR_TRY(AtomicFile file,
            AtomicFile::create(target, {.mode = kWorldReadable,
                                        .sync = sync,
                                        .temp = path_with_extension(target, "qpub.tmp"),
                                        .temp_label = "failed to write temp pub file"}));
  QUVAR_CHECK(file.write(as_bytes(text)));
  return file;
}

Result<void, FileWriteError> write_public_key_file(const std::filesystem::path& target,
                                                   const QPubFile& pub) {
  QUVAR_TRY(AtomicFile file, prepare_public_key_file(target, pub));
  return file.commit();
}

// Type and version are fixed to "qpub" and "1.0" whatever the source holds. Only the shared fields
// are copied, so policy_hash keeps QPubFile's default.
QPubFile public_key_of(const QKeyFile& key) {
  QPubFile p;
  p.type = "qpub";
  p.version = "1.0";
  p.suite_id = key.suite_id;
  p.suite_name = key.suite_name;
  p.subject = key.subject;
  p.display_name = key.display_name;
  p.organization = key.organization;
  p.key_id = key.key_id;
  p.fingerprint = key.fingerprint;
  p.kem_public_key = key.kem_public_key;
  p.sig_public_key = key.sig_public_key;
  p.key_usage = key.key_usage;
  p.created_at = key.created_at;
  p.expires_at = key.expires_at;
  return p;
}

namespace {

bool binding_holds(std::uint16_t suite_id, const crypto::KeyIdentity& identity,
                   std::string_view kem_b64, std::string_view sig_b64,
                   std::string_view stored_hex) {
  // Failure to parse the stored fingerprint, or to decode either base64 key, counts as a mismatch,
  // so malformed input returns false rather than an error.
  const auto stored = Fingerprint::parse(stored_hex);
  if (!stored) return false;
  auto kem = base64_decode(kem_b64);
  auto sig = base64_decode(sig_b64);
  if (!kem || !sig) return false;
  // The canonical text carries the suite number as such, so any number recomputes.
  const auto digest =
      crypto::identity_fingerprint(identity, static_cast<crypto::SuiteId>(suite_id), *kem, *sig);
  return digest.ct_equals(*stored);
}

}  // namespace

// display_name and organization are part of the fingerprinted identity, so changing either one
// breaks the match just as swapping a key would.
bool identity_fingerprint_matches(const QPubFile& pub) {
  return binding_holds(pub.suite_id, {pub.subject, pub.display_name, pub.organization},
                       pub.kem_public_key, pub.sig_public_key, pub.fingerprint);
}

bool identity_fingerprint_matches(const QKeyFile& key) {
  return binding_holds(key.suite_id, {key.subject, key.display_name, key.organization},
                       key.kem_public_key, key.sig_public_key, key.fingerprint);
}

// Builds only the message text. Whether the mismatch is fatal, and what source names, is left to
// the caller.
std::string identity_fingerprint_mismatch(std::string_view source) {
  return fmt::format(
      "fingerprint mismatch in {}: its keys and identity do not give the stored fingerprint "
      "(altered or swapped key?)",
      source);
}

}  // namespace quvar::format
