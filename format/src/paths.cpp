/*
 * Splits path text into file name, stem and extension by scanning the native string directly. It
 * also builds new paths by replacing an extension or appending a suffix. file_name_range locates
 * the last real component, and extension_dot finds the dot that starts an extension within it. The
 * public functions combine the two and return nullopt when a path has no file name.
 */
#include "quvar/format/paths.hpp"

namespace quvar::format {
namespace {

struct Range {
  std::size_t begin = 0, end = 0;
};

// Where the file name lies in the path's text. Trailing slashes and "." components after the
// first are skipped; a leading ".", ".." or the root has no file name.
std::optional<Range> file_name_range(const std::string& s) {
  // Example for "a/b/.": the trailing "." is dropped to leave "a/b/", the slash is trimmed, and
  // the range covers "b". For "/", "." or "a/.." there is no file name.
  std::size_t end = s.size();
  for (;;) {
    while (end > 0 && s[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    std::size_t slash = s.rfind('/', end - 1);
    std::size_t begin = (slash == std::string::npos) ? 0 : slash + 1;
    std::string_view comp(s.data() + begin, end - begin);
    if (comp == ".") {
      if (begin == 0) return std::nullopt;
      end = begin;
      continue;
    }
    if (comp == "..") return std::nullopt;
    return Range{begin, end};
  }
}

// Position of the dot that starts the extension within `name`, if it has one.
std::optional<std::size_t> extension_dot(std::string_view name) {
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  // A leading dot belongs to the name, so ".profile" has no extension. In "a.tar.gz" the dot is at
  // 5 and the extension is "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

}  // namespace

std::optional<std::string> path_file_name(const std::filesystem::path& path) {
  const std::string& s = path.native();
  auto r = file_name_range(s);
  if (!r) return std::nullopt;
  return s.substr(r->begin, r->end - r->begin);
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  auto name = path_file_name(path);
  if (!name) return std::nullopt;
  auto dot = extension_dot(*name);
  if (!dot) return std::nullopt;
  return name->substr(*dot + 1);
}

std::optional<std::string> path_file_stem(const std::filesystem::path& path) {
  auto name = path_file_name(path);
  if (!name) return std::nullopt;
  auto dot = extension_dot(*name);
  if (!dot) return name;
  return name->substr(0, *dot);
}

std::filesystem::path path_with_extension(const std::filesystem::path& path, std::string_view ext) {
  const std::string& s = path.native();
  auto r = file_name_range(s);
  // A path with no file name is returned unchanged.
  if (!r) return path;
  std::string_view name(s.data() + r->begin, r->end - r->begin);
  auto dot = extension_dot(name);
  // Without an extension the stem runs to the end of the name. Anything after the name, such as a
  // trailing slash, is dropped.
  std::size_t stem_end = r->begin + (dot ? *dot : name.size());
  std::string out = s.substr(0, stem_end);
  // An empty ext removes the extension, so "d/a.txt" becomes "d/a".
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return std::filesystem::path(std::move(out));
}

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::string out = path.native();
  // The suffix is appended as plain text: "a.txt" with ".bak" gives "a.txt.bak", with no extension
  // handling.
  out += suffix;
  return std::filesystem::path(std::move(out));
}

}  // namespace quvar::format
