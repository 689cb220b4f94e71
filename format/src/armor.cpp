/*
 * Converts bytes to and from a PEM-style text armor: a BEGIN line with one of five labels, the
 * base64 body in 64-character lines, and an END line with the same label. armor_encode looks up
 * the label for the kind and wraps the base64 text. armor_decode splits the text into lines and
 * trims ASCII and Unicode whitespace from each line. It collects the non-empty lines seen after a
 * BEGIN line, then requires a BEGIN label, an END label, equal labels and a known label before it
 * base64-decodes the joined body. Every failure comes back as a malformed-key error.
 */
#include "quvar/format/armor.hpp"

#include <array>
#include <fmt/format.h>

#include "quvar/common/base64.hpp"

namespace quvar::format {
namespace {

using crypto::CryptoError;

// The position is the contract: armor_kind_from_label returns index i as the ArmorKind, and
// armor_label indexes by the kind's value. Entry i must therefore be the label of kind i.
constexpr std::array<std::string_view, 5> kLabels = {
    "QUVAR PRIVATE KEY", "QUVAR PUBLIC KEY", "QUVAR CERTIFICATE", "QUVAR MESSAGE",
    "QUVAR SIGNATURE",
};

// Applies only when encoding; decoding joins the body lines whatever their length.
constexpr std::size_t kLineWidth = 64;
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// UTF-8 encodings of the Unicode White_Space characters outside ASCII. In well-formed UTF-8 a
// match at either end of a line is always a whole character.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Space, plus the ASCII run from tab to carriage return (tab, LF, VT, FF, CR). Because CR counts,
// CRLF text trims to the same lines as LF text.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  // Each pass removes one leading character, either one ASCII byte or one whole wide-space
  // sequence, and then starts again. A mixed run such as " \xC2\xA0\t" is therefore stripped
  // entirely.
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (ascii_space(s.front())) {
      s.remove_prefix(1);
      changed = true;
      continue;
    }
    for (auto w : kWideSpaces) {
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        changed = true;
        break;
      }
    }
  }
  // The same loop from the back. A trailing wide space is removed only when its whole byte
  // sequence ends the line.
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (ascii_space(s.back())) {
      s.remove_suffix(1);
      changed = true;
      continue;
    }
    for (auto w : kWideSpaces) {
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        changed = true;
        break;
      }
    }
  }
  return s;
}

// The label of a "{prefix}{label}-----" line, or none.
std::optional<std::string_view> delimited(std::string_view line, std::string_view prefix) {
  // Checks the length first so that the prefix and the closing dashes cannot overlap. For BEGIN
  // the minimum is 11 + 5 = 16 characters, and the line "-----BEGIN -----" yields an empty label.
  if (line.size() < prefix.size() + kDashes.size()) return std::nullopt;
  if (!line.starts_with(prefix) || !line.ends_with(kDashes)) return std::nullopt;
  return line.substr(prefix.size(), line.size() - prefix.size() - kDashes.size());
}

}  // namespace

std::string_view armor_label(ArmorKind kind) {
  // The modulo keeps any out-of-range kind inside the array. A kind value of 7, for example, reads
  // index 2.
  return kLabels[static_cast<std::size_t>(kind) % kLabels.size()];
}

// Linear search over the five labels; the match must be exact and case-sensitive.
std::optional<ArmorKind> armor_kind_from_label(std::string_view label) {
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    if (kLabels[i] == label) return static_cast<ArmorKind>(i);
  }
  return std::nullopt;
}

std::string armor_encode(ByteView bytes, ArmorKind kind) {
  const std::string_view label = armor_label(kind);
  const std::string body = base64_encode(bytes);
  std::string out;
  // Estimated size: the body, one newline per body line, both delimiter lines and some slack.
  out.reserve(body.size() + body.size() / kLineWidth + 2 * label.size() + 40);
  out.append(kBegin).append(label).append(kDashes).push_back('\n');
  // A 100-byte input gives 136 base64 characters, written as lines of 64, 64 and 8. An empty input
  // gives the END line directly after the BEGIN line.
  for (std::size_t pos = 0; pos < body.size(); pos += kLineWidth) {
    out.append(body, pos, kLineWidth).push_back('\n');
  }
  out.append(kEnd).append(label).append(kDashes).push_back('\n');
  return out;
}

Result<Dearmored, CryptoError> armor_decode(std::string_view text) {
  std::optional<std::string_view> begin_label, end_label;
  bool collecting = false;
  std::string body;

  std::size_t start = 0;
  // Text outside a BEGIN...END pair is ignored. The last BEGIN label and the last END label seen
  // are the ones compared below.
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = trim(text.substr(start, nl - start));
    // When the last line has no newline, start moves past text.size() and the loop stops.
    start = nl + 1;

    // BEGIN is tested first, so a line taken as BEGIN is never also read as END.
    if (auto label = delimited(line, kBegin)) {
      begin_label = label;
      collecting = true;
    } else if (auto end = delimited(line, kEnd)) {
      end_label = end;
      collecting = false;
    } else if (collecting && !line.empty()) {
      body.append(line);
    }
  }

  if (!begin_label) return Err{CryptoError::malformed_key("missing BEGIN armor line")};
  if (!end_label) return Err{CryptoError::malformed_key("missing END armor line")};
  // The labels must match before the label is looked up, so a mismatch is reported even when both
  // labels are known.
  if (*begin_label != *end_label) {
    return Err{CryptoError::malformed_key(
        fmt::format("armor type mismatch: BEGIN '{}' vs END '{}'", *begin_label, *end_label))};
  }
  const auto kind = armor_kind_from_label(*begin_label);
  if (!kind) {
    return Err{CryptoError::malformed_key(fmt::format("unknown armor label: '{}'", *begin_label))};
  }
  auto decoded = base64_decode(body);
  if (!decoded) {
    return Err{CryptoError::malformed_key("base64 decode error: " + decoded.error())};
  }
  return Dearmored{*kind, std::move(decoded).value()};
}

}  // namespace quvar::format
