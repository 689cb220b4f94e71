/*
 * Lists the public keys kept in the trust directory under a given home. read_trust_store scans
 * home/trust for names with the qpub extension and loads each one, keeping a failed load beside
 * its path. list_trusted_key_files keeps only the entries that loaded, and list_trusted_keys drops
 * the paths as well.
 */
#include "quvar/format/trust.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "quvar/common/utf8.hpp"
#include "quvar/format/paths.hpp"

namespace quvar::format {

Result<std::vector<QPubFile>, CryptoError> list_trusted_keys(const std::filesystem::path& home) {
  QUVAR_TRY(std::vector<TrustedKey> files, list_trusted_key_files(home));
  std::vector<QPubFile> keys;
  keys.reserve(files.size());
  for (TrustedKey& f : files) keys.push_back(std::move(f.key));
  return keys;
}

Result<std::vector<TrustedKey>, CryptoError> list_trusted_key_files(
    const std::filesystem::path& home) {
  QUVAR_TRY(std::vector<TrustStoreEntry> entries, read_trust_store(home));
  std::vector<TrustedKey> keys;
  for (TrustStoreEntry& e : entries) {
    // Entries whose key did not load are left out silently here; read_trust_store still returns
    // them.
    if (e.key) keys.push_back(TrustedKey{std::move(e.path), std::move(e.key).value()});
  }
  return keys;
}

Result<std::vector<TrustStoreEntry>, CryptoError> read_trust_store(
    const std::filesystem::path& home) {
  const std::filesystem::path store = home / "trust";
  struct stat st;
  // If the store cannot be stat'ed, for example because it does not exist, the result is an empty
  // list rather than an error.
  if (::stat(store.c_str(), &st) != 0) return std::vector<TrustStoreEntry>{};

  DIR* dir = ::opendir(store.c_str());
  if (dir == nullptr) return Err{CryptoError::io(IoError::last())};
  std::vector<TrustStoreEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error; errno is cleared first so the two cases
    // can be told apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        // errno is captured before closedir, which could overwrite it.
        IoError e = IoError::last();
        ::closedir(dir);
        return Err{CryptoError::io(std::move(e))};
      }
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const std::filesystem::path path = store / name;
    auto ext = path_extension(std::filesystem::path(name));
    // Names with no extension or with another one are skipped without being opened.
    if (!ext || *ext != "qpub" || !utf8_valid(*ext)) continue;
    // Found by listing, not named by the user: a FIFO or device here is skipped unread.
    entries.push_back(TrustStoreEntry{path, load_pub_file(path, RecordSource::Listed)});
  }
  ::closedir(dir);
  // Entries come in readdir order, which is not sorted.
  return entries;
}

}  // namespace quvar::format
