#pragma once
// File-name rules used for default output names, temporary siblings and file kinds.
// They differ from std::filesystem on purpose:
//   file name   the last component; none for "", "/", ".", "..", "a/.."; "a/" and "a/." give "a"
//   extension   the text after the last "." of the file name, unless that "." is its first
//               character: ".profile" and ".." have none, "foo." has the empty one,
//               "..qpub" has "qpub"
//   file stem   the file name without "." and extension
// Paths are byte strings; the texts returned are those bytes (not checked for UTF-8).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quvar::format {

std::optional<std::string> path_file_name(const std::filesystem::path& path);
std::optional<std::string> path_extension(const std::filesystem::path& path);
std::optional<std::string> path_file_stem(const std::filesystem::path& path);

// The path cut after its file stem, then "." and `ext` unless `ext` is empty: "keys/a.qkey"
// with "qkey.tmp" gives "keys/a.qkey.tmp", "a" gives "a.qkey.tmp", "a.json" gives
// "a.qkey.tmp", "dir/" gives "dir.qkey.tmp". A path without a file name is returned unchanged.
std::filesystem::path path_with_extension(const std::filesystem::path& path, std::string_view ext);

// The path's text with `suffix` appended: "out.quvar" + ".tmp" gives "out.quvar.tmp".
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace quvar::format
