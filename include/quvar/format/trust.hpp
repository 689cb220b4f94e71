#pragma once
// Reading the trust store: the public key files kept in "{home}/trust".
#include <filesystem>
#include <vector>

#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/format/key_files.hpp"

namespace quvar::format {

// The entries whose extension is exactly "qpub" and that load as public key files, in the order
// the directory lists them. A missing store is empty; entries that fail to load are left out.
// Io only when the store exists but cannot be listed.
Result<std::vector<QPubFile>, CryptoError> list_trusted_keys(const std::filesystem::path& home);

struct TrustedKey {
  std::filesystem::path path;
  QPubFile key;
};
// The same listing with the path each record was loaded from.
Result<std::vector<TrustedKey>, CryptoError> list_trusted_key_files(
    const std::filesystem::path& home);

struct TrustStoreEntry {
  std::filesystem::path path;
  Result<QPubFile, CryptoError> key;
};
// Every entry whose extension is exactly "qpub", in directory order, each with its record or the
// reason it did not load, so a caller can name the ones it leaves out.
Result<std::vector<TrustStoreEntry>, CryptoError> read_trust_store(
    const std::filesystem::path& home);

}  // namespace quvar::format
