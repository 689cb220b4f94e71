#pragma once
// Shared between the parser's own sources; not part of the public interface.
#include <string>
#include <string_view>
#include <vector>

#include "quvar/cli/parser.hpp"

namespace quvar::cli::detail {

inline constexpr const char* kHelpId = "help";
inline constexpr const char* kVersionId = "version";
inline constexpr const char* kHelpCommand = "help";

// The tree as the parser sees it: globals copied into each command without an argument of
// the same id, name or short form; -h/--help everywhere, -V/--version where a version is
// set, and a "help" subcommand on every command with subcommands.
Command prepare_tree(const Command& root);
bool is_help_arg(const Arg& a);
bool is_version_arg(const Arg& a);
bool is_parser_arg(const Arg& a);

// Checks and converts one value of an argument (errors carry no usage yet).
Result<Matches::Value, ParseError> convert(const Arg& a, std::string_view raw, ValueSource src);

// Terminal styles (empty strings when not styled).
struct Style {
  bool on = false;
  std::string bold(std::string_view s) const;
  std::string heading(std::string_view s) const;  // bold + underline
  std::string error(std::string_view s) const;    // bold red
  std::string tip(std::string_view s) const;      // bold green
};

// Help and usage of a prepared command; prefix is "quvar keys generate".
std::string usage_line(const Command& cmd, std::string_view prefix, const Style& st);
std::string help_text(const Command& cmd, std::string_view prefix, bool long_form,
                      const Style& st);
// The prepared command reached by names below root, or null.
const Command* walk(const Command& prepared_root, const std::vector<std::string>& path);

// Whether a stream should get styles: a terminal, and NO_COLOR unset or empty.
bool style_for_fd(int fd);

// The items with sep between them.
inline std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace quvar::cli::detail
