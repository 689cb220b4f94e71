/*
 * Path checks and error texts used by the handlers. Existence is tested with stat, so a dangling
 * link, or a path whose parent cannot be searched, counts as absent.
 */
#include "files/paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "quvar/common/utf8.hpp"
#include "quvar/format/paths.hpp"
#include "quvar/format/records.hpp"
#include "files/read_file.hpp"

namespace quvar::cli {

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

AppError already_exists(const std::filesystem::path& path, std::string_view remedy) {
  return AppError(
      fmt::format("file already exists: {}. Use {}.", format::display_path(path), remedy));
}

std::optional<std::string> utf8_extension(const std::filesystem::path& path) {
  auto ext = format::path_extension(path);
  // An extension that is not UTF-8 is dropped rather than converted lossily.
  if (!ext || !utf8_valid(*ext)) return std::nullopt;
  return ext;
}

AppError failed_to_load(const std::filesystem::path& path, const crypto::CryptoError& e) {
  // Delegates to the CryptoError overload of read_failure, which adds the reason only for refusals
  // and size limits.
  return read_failure("failed to load " + format::display_path(path), e);
}

}  // namespace quvar::cli
