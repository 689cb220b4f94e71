/*
 * A recursive-descent JSON reader that walks a text view byte by byte. It keeps pos_, line_ and
 * line_start_ so that errors and parsed values carry line/column positions. any() looks at the
 * first non-blank character and hands off to literal, string_body, number, array or object. With
 * keep=false the same grammar is checked but array items and object members are dropped; skip()
 * and invalid_type() rely on this. array() and object() bracket a loop of next_element or
 * next_key/colon with enter() and close(), and enter() caps nesting at kMaxDepth.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "quvar/common/utf8.hpp"
#include "quvar/format/json.hpp"

namespace quvar::format::json {

// ---------------------------------------------------------------- Reader

void Reader::skip_ws() {
  // A newline advances line_ and moves line_start_ to the byte after it, so columns are counted
  // from there. '\r' is treated as plain blank and never starts a new line.
  while (pos_ < text_.size()) {
    char c = cur();
    if (c == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    } else if (c != ' ' && c != '\t' && c != '\r') {
      return;
    }
    ++pos_;
  }
}

std::optional<char> Reader::peek() {
  skip_ws();
  if (at_end()) return std::nullopt;
  return cur();
}

Position Reader::here() const {
  if (at_end()) return {line_, text_.size() - line_start_};
  return at(pos_);
}

Position Reader::last() const {
  return last_;
}

JsonError Reader::error(std::size_t offset, std::string text) const {
  // Columns are 1-based, so an offset equal to line_start_ gives column 1. The line is always the
  // current line_.
  return JsonError{std::move(text), line_, offset - line_start_ + 1};
}

// At the end of the text: the position of the last byte read.
JsonError Reader::eof(std::string text) const {
  return JsonError{std::move(text), line_, text_.size() - line_start_};
}

JsonError Reader::error_here(std::string text) {
  skip_ws();
  if (at_end()) return eof(std::move(text));
  return error(pos_, std::move(text));
}

Result<Value, JsonError> Reader::value() {
  return any(true);
}

Result<void, JsonError> Reader::skip() {
  // The full grammar is still checked with keep=false, so malformed input skipped this way is
  // reported like any other; only the value is thrown away.
  QUVAR_CHECK(any(false));
  return {};
}

Result<Value, JsonError> Reader::any(bool keep) {
  auto c = peek();
  if (!c) return Err{eof("EOF while parsing a value")};
  // peek() has already skipped whitespace, so start is the first byte of the value itself.
  std::size_t start = pos_;
  Result<Value, JsonError> r = Value();
  switch (*c) {
    case 'n':
      r = literal("null", Value::null());
      break;
    case 't':
      r = literal("true", Value::boolean(true));
      break;
    case 'f':
      r = literal("false", Value::boolean(false));
      break;
    case '"': {
      // string_body expects to begin after the opening quote, so the quote is consumed here.
      ++pos_;
      QUVAR_TRY(std::string s, string_body());
      r = Value::string(std::move(s));
      break;
    }
    case '[':
      r = array(keep);
      break;
    case '{':
      r = object(keep);
      break;
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) {
        r = number();
      } else {
        return Err{error(pos_, "expected value")};
      }
  }
  if (!r.ok()) return r;
  // Each sub-parser leaves pos_ just past what it consumed, so pos_ - 1 is the value's last byte.
  // Recording it in last_ lets later errors point at the end of the last complete value.
  r->begin_ = at(start);
  r->end_ = at(pos_ - 1);
  last_ = r->end_;
  return r;
}

Result<Value, JsonError> Reader::literal(std::string_view word, Value v) {
  // Bytes are matched one by one: "nul" at the end of input gives an EOF error, and "nux" gives
  // "expected ident" at the 'x'. Bytes after the word are left for the caller.
  for (char c : word) {
    if (at_end()) return Err{eof("EOF while parsing a value")};
    if (cur() != c) return Err{error(pos_, "expected ident")};
    ++pos_;
  }
  return v;
}

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a decimal literal that std::from_chars found out of range is too large (else it is
// too small and reads as zero).
bool overflows(std::string_view lit) {
  // Finds the decimal exponent of the leading significant digit. Only its sign matters, because
  // from_chars reports out of range only near the double's upper and lower limits. For "12.5e307":
  // two integer digits give 1, plus 307 is 308, which means overflow. For "0.001e-400": two zeros
  // after the point give -3, minus 400 is -403, which means underflow.
  std::size_t i = (lit[0] == '-') ? 1 : 0;
  std::int64_t magnitude = 0;
  bool nonzero = false;
  std::int64_t int_digits = 0;
  for (; i < lit.size() && is_digit(lit[i]); ++i) {
    if (nonzero || lit[i] != '0') {
      nonzero = true;
      ++int_digits;
    }
  }
  if (nonzero) {
    magnitude = int_digits - 1;
  } else {
    std::int64_t zeros = 0;
    if (i < lit.size() && lit[i] == '.') {
      for (++i; i < lit.size() && lit[i] == '0'; ++i) ++zeros;
    }
    magnitude = -(zeros + 1);
  }
  std::size_t e = lit.find_first_of("eE");
  if (e != std::string_view::npos) {
    // number() has guaranteed at least one digit after the exponent mark, so lit[e + 1] exists.
    bool neg = lit[e + 1] == '-';
    std::size_t j = e + 1 + ((lit[e + 1] == '-' || lit[e + 1] == '+') ? 1 : 0);
    std::int64_t exp = 0;
    for (; j < lit.size(); ++j) {
      // The clamp keeps a very long exponent from overflowing int64_t while leaving its sign
      // decisive.
      exp = std::min<std::int64_t>(exp * 10 + (lit[j] - '0'), 1'000'000'000);
    }
    magnitude += neg ? -exp : exp;
  }
  return magnitude > 0;
}

}  // namespace

Result<Value, JsonError> Reader::number() {
  std::size_t start = pos_;
  bool negative = false;
  if (cur() == '-') {
    negative = true;
    ++pos_;
  }
  if (at_end()) return Err{eof("EOF while parsing a value")};
  // A minus sign must be followed by a digit.
  if (!is_digit(cur())) return Err{error(pos_, "invalid number")};
  bool integral = true;
  if (cur() == '0') {
    ++pos_;
    // Leading zeros are rejected: "01" fails at the '1'.
    if (!at_end() && is_digit(cur())) return Err{error(pos_, "invalid number")};
  } else {
    while (!at_end() && is_digit(cur())) ++pos_;
  }
  if (!at_end() && cur() == '.') {
    integral = false;
    ++pos_;
    if (at_end()) return Err{eof("EOF while parsing a value")};
    if (!is_digit(cur())) return Err{error(pos_, "invalid number")};
    while (!at_end() && is_digit(cur())) ++pos_;
  }
  if (!at_end() && (cur() == 'e' || cur() == 'E')) {
    integral = false;
    ++pos_;
    if (!at_end() && (cur() == '+' || cur() == '-')) ++pos_;
    if (at_end()) return Err{eof("EOF while parsing a value")};
    if (!is_digit(cur())) return Err{error(pos_, "invalid number")};
    while (!at_end() && is_digit(cur())) ++pos_;
  }
  std::string_view lit = text_.substr(start, pos_ - start);
  // Integer literals first try an exact 64-bit read of the magnitude with the sign removed.
  // "18446744073709551616" does not fit in uint64_t and falls through to the double path.
  if (integral) {
    std::string_view digits = negative ? lit.substr(1) : lit;
    std::uint64_t mag = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      if (!negative) return Value::unsigned_integer(mag);
      // -0 and magnitudes past the signed range read as floating point.
      if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
        // For "-9223372036854775808", mag is 2^63 and 0 - mag wraps to the same bit pattern, which
        // is INT64_MIN.
        return Value::negative_integer(static_cast<std::int64_t>(0 - mag));
      }
      if (mag == 0) return Value::floating(-0.0);
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  // Underflow becomes a zero with the literal's sign; overflow is reported at the literal's last
  // digit.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(lit)) return Err{error(pos_ - 1, "number out of range")};
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || p != lit.data() + lit.size() || !std::isfinite(d)) {
    return Err{error(pos_ - 1, "number out of range")};
  }
  return Value::floating(d);
}

// Reads exactly four hex digits, most significant first: "00e9" gives 0xE9. A non-hex digit is
// reported at its own position.
Result<void, JsonError> Reader::hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return Err{eof("EOF while parsing a string")};
    char c = cur();
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return Err{error(pos_, "invalid escape")};
    }
    out = out * 16 + d;
    ++pos_;
  }
  return {};
}

namespace {

// Standard UTF-8 encoding in one to four bytes. The code points passed in are at most 0x10FFFF,
// the largest that a surrogate pair can produce.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// After the opening quotation mark; consumes the closing one.
Result<std::string, JsonError> Reader::string_body() {
  std::string out;
  for (;;) {
    if (at_end()) return Err{eof("EOF while parsing a string")};
    unsigned char c = static_cast<unsigned char>(cur());
    if (c == '"') {
      ++pos_;
      return out;
    }
    // Raw control bytes must be escaped inside strings.
    if (c < 0x20) {
      return Err{error(pos_, "control character (\\u0000-\\u001F) found while parsing a string")};
    }
    if (c >= 0x80) {
      // Non-ASCII bytes are copied through as they are once utf8_sequence_length accepts the
      // sequence; a length of 0 marks invalid UTF-8.
      std::size_t n = utf8_sequence_length(text_.substr(pos_));
      if (n == 0) return Err{error(pos_, "invalid unicode code point")};
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      ++pos_;
      continue;
    }
    ++pos_;
    if (at_end()) return Err{eof("EOF while parsing a string")};
    char e = cur();
    ++pos_;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t cp = 0;
        QUVAR_CHECK(hex4(cp));
        // A code point in the DC00–DFFF range that does not follow a D800–DBFF escape is rejected.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return Err{error(pos_ - 1, "lone leading surrogate in hex escape")};
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (at_end()) return Err{eof("EOF while parsing a string")};
          if (cur() != '\\') return Err{error(pos_, "unexpected end of hex escape")};
          ++pos_;
          if (at_end()) return Err{eof("EOF while parsing a string")};
          if (cur() != 'u') return Err{error(pos_, "unexpected end of hex escape")};
          ++pos_;
          std::uint32_t low = 0;
          QUVAR_CHECK(hex4(low));
          if (low < 0xDC00 || low > 0xDFFF) {
            return Err{error(pos_ - 1, "lone leading surrogate in hex escape")};
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return Err{error(pos_ - 1, "invalid escape")};
    }
  }
}

// The depth is checked before the bracket is consumed, so the limit error points at the bracket.
Result<void, JsonError> Reader::enter() {
  // Called with the bracket next.
  if (depth_ >= kMaxDepth) return Err{error(pos_, "recursion limit exceeded")};
  ++depth_;
  ++pos_;
  return {};
}

// Consumes the closing bracket and records it as last_, so a container's end is its closing
// bracket.
void Reader::close() {
  ++pos_;
  --depth_;
  last_ = at(pos_ - 1);
}

// The separator before the next member of an object or list; false at the closing bracket.
Result<bool, JsonError> Reader::next_member(bool& first, char closing, std::string_view what) {
  // The caller owns first. After the first member a comma is required, and a comma followed
  // directly by the closing bracket, as in "[1,]", is reported at that bracket as a trailing
  // comma.
  auto c = peek();
  if (!c) return Err{eof(fmt::format("EOF while parsing {}", what))};
  if (*c == closing) return false;
  if (!first) {
    if (*c != ',') return Err{error(pos_, fmt::format("expected `,` or `{}`", closing))};
    ++pos_;
    c = peek();
    if (!c) return Err{eof("EOF while parsing a value")};
    if (*c == closing) return Err{error(pos_, "trailing comma")};
  }
  first = false;
  return true;
}

Result<std::optional<Reader::Key>, JsonError> Reader::next_key(bool& first) {
  QUVAR_TRY(bool more, next_member(first, '}', "an object"));
  if (!more) return std::optional<Key>();
  // next_member returned true only after peek() found a character, so cur() is valid here.
  if (cur() != '"') return Err{error(pos_, "key must be a string")};
  ++pos_;
  QUVAR_TRY(std::string name, string_body());
  // A key's position is its closing quotation mark.
  return std::optional<Key>(Key{std::move(name), at(pos_ - 1)});
}

Result<void, JsonError> Reader::colon() {
  auto c = peek();
  if (!c) return Err{eof("EOF while parsing an object")};
  if (*c != ':') return Err{error(pos_, "expected `:`")};
  ++pos_;
  return {};
}

Result<bool, JsonError> Reader::next_element(bool& first) {
  return next_member(first, ']', "a list");
}

// Requires the list to close now. A comma followed by ']' is a trailing comma; anything else here
// is reported as trailing characters.
Result<void, JsonError> Reader::end_array() {
  auto c = peek();
  if (!c) return Err{eof("EOF while parsing a list")};
  if (*c == ']') {
    close();
    return {};
  }
  if (*c == ',') {
    ++pos_;
    auto d = peek();
    if (d && *d == ']') return Err{error(pos_, "trailing comma")};
  }
  return Err{error_here("trailing characters")};
}

Result<void, JsonError> Reader::end() {
  // Only whitespace may follow the document.
  if (peek()) return Err{error(pos_, "trailing characters")};
  return {};
}

Result<Value, JsonError> Reader::array(bool keep) {
  QUVAR_CHECK(enter());
  Value v = Value::array();
  bool first = true;
  for (;;) {
    QUVAR_TRY(bool more, next_element(first));
    if (!more) break;
    QUVAR_TRY(Value item, any(keep));
    // With keep false the items are still parsed in full but dropped, so v stays an empty array.
    if (keep) v.items_.push_back(std::move(item));
  }
  close();
  return v;
}

Result<Value, JsonError> Reader::object(bool keep) {
  QUVAR_CHECK(enter());
  Value v = Value::object();
  bool first = true;
  for (;;) {
    QUVAR_TRY(std::optional<Key> key, next_key(first));
    if (!key) break;
    QUVAR_CHECK(colon());
    QUVAR_TRY(Value item, any(keep));
    // Members are appended in order and duplicate names are kept side by side.
    if (keep) v.members_.push_back(Member{std::move(key->name), key->end, std::move(item)});
  }
  close();
  return v;
}

Result<bool, JsonError> Reader::null_next() {
  auto c = peek();
  // Only the first byte is checked here; skip() then requires the full "null", so "nope" is an
  // error rather than false.
  if (!c || *c != 'n') return false;
  QUVAR_CHECK(skip());
  return true;
}

namespace {

bool starts_scalar(char c) {
  return c == 'n' || c == 't' || c == 'f' || c == '"' || c == '-' || (c >= '0' && c <= '9');
}

}  // namespace

// Sequences and maps are reported at their opening bracket without being parsed. A scalar is
// parsed so that describe() can name it and the error can point at its last byte.
JsonError Reader::invalid_type(std::string_view expected) {
  auto c = peek();
  if (!c) return eof("EOF while parsing a value");
  if (*c == '[') return error(pos_, fmt::format("invalid type: sequence, expected {}", expected));
  if (*c == '{') return error(pos_, fmt::format("invalid type: map, expected {}", expected));
  if (!starts_scalar(*c)) return error(pos_, "expected value");
  auto v = any(false);
  if (!v) return std::move(v).error();
  return error_at(v->end(), fmt::format("invalid type: {}, expected {}", describe(*v), expected));
}

Result<Value, JsonError> parse(std::string_view text) {
  return read_document<Value>(text, [](Reader& r) { return r.value(); });
}

}  // namespace quvar::format::json
