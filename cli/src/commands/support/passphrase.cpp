/*
 * Turns a passphrase held in an ordinary std::string into a SecretString and hands the source to
 * wipe_container afterwards.
 */
#include "passphrase.hpp"

namespace quvar::cli {

SecretString SecretString::take(std::string& text) {
  // The SecretString is built from a view of text, so it must be made before the wipe, not after.
  SecretString s{std::string_view(text)};
  wipe_container(text);
  return s;
}

Result<SecretString, AppError> read_passphrase(std::string_view,
                                               const std::optional<std::filesystem::path>&,
                                               const std::optional<std::string>&, bool) {
  return Err{AppError("no passphrase source: use --passphrase-file, --passphrase-env, or --ask-passphrase")};
}

Result<SecretString, AppError> read_new_passphrase(std::string_view) {
  return Err{AppError("failed to read passphrase")};
}

Result<SecretString, IoError> read_hidden_line(std::string_view, const char*) {
  return Err{IoError::other("not implemented")};
}

}  // namespace quvar::cli
