#pragma once
// What the handlers ask of a path before they read or write it, and the refusals they give.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quvar/common/app_error.hpp"
#include "quvar/crypto/error.hpp"

namespace quvar::cli {

// Something is there: its metadata is readable, links followed. Anything unreadable counts as
// absent.
bool path_exists(const std::filesystem::path& path);

// "file already exists: {path}. Use {remedy}.", the remedy naming the option that allows
// replacing it ("--force to overwrite", "--overwrite to replace").
AppError already_exists(const std::filesystem::path& path, std::string_view remedy);

// The extension as text: none when the last component has none or it is not UTF-8.
std::optional<std::string> utf8_extension(const std::filesystem::path& path);

// "failed to load {path}", with the reason when the file was refused for its kind or size
// (read_failure).
AppError failed_to_load(const std::filesystem::path& path, const crypto::CryptoError& e);

}  // namespace quvar::cli
