#pragma once
// Checks on records read from files, made before anything is used or derived from them.
#include <filesystem>

#include "quvar/common/app_error.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/records.hpp"

namespace quvar::cli {

// A public key record is used (to encrypt, to check a signature, to show its fingerprint) only
// when its stored identity fingerprint is the one its keys and identity give: otherwise a key
// swapped into a copy of someone's file would travel under that someone's name.
template <class Record>
Result<void, AppError> require_identity_binding(const Record& record,
                                                const std::filesystem::path& source) {
  if (format::identity_fingerprint_matches(record)) return {};
  return Err{AppError(format::identity_fingerprint_mismatch(format::display_path(source)))};
}

// Argon2id costs taken from a file are bounded before any prompt or derivation:
// "{file}: Argon2id costs out of bounds: ...".
inline Result<void, AppError> require_bounded_costs(const crypto::KdfParams& kdf,
                                                    const std::filesystem::path& source) {
  auto problem = crypto::kdf_costs_problem(kdf);
  if (!problem) return {};
  return Err{AppError(format::display_path(source) + ": " + *problem)};
}

}  // namespace quvar::cli
