/*
 * Reads and writes JSON through a Value tree. Parser walks the text by recursive descent from
 * value and tracks line and column, so each Value records where it begins and ends and each error
 * points at a byte. parse_prefix parses one value and reports how far it got, and expect_end
 * checks that only whitespace follows. The typed readers turn Values into C++ types and report
 * errors at the Value's recorded position. write_compact and write_pretty serialise a tree back,
 * keeping object members in insertion order.
 */
#include "quvar/format/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "quvar/common/utf8.hpp"

namespace quvar::format::json {

// ---------------------------------------------------------------- Value

Value Value::boolean(bool b) {
  // Each factory sets the kind and only the field for that kind; all other fields keep their
  // defaults.
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}
Value Value::unsigned_integer(std::uint64_t n) {
  Value v;
  v.kind_ = Kind::Unsigned;
  v.unsigned_ = n;
  return v;
}
Value Value::negative_integer(std::int64_t n) {
  Value v;
  v.kind_ = Kind::Negative;
  v.negative_ = n;
  return v;
}
Value Value::floating(double d) {
  Value v;
  v.kind_ = Kind::Float;
  v.float_ = d;
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.string_ = std::move(s);
  return v;
}
Value Value::array() {
  Value v;
  v.kind_ = Kind::Array;
  return v;
}
Value Value::object() {
  Value v;
  v.kind_ = Kind::Object;
  return v;
}

// Does not check the kind; write walks items only for arrays.
Value& Value::push(Value v) {
  items_.push_back(std::move(v));
  return *this;
}

// Duplicate keys are kept in order. find returns the first of them, while read_record_members
// rejects a duplicate field.
Value& Value::add(std::string key, Value v) {
  members_.push_back(Member{std::move(key), {}, std::move(v)});
  return *this;
}

// A linear scan in which the first member with the key wins.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// A type error on an array or object points at its opening bracket, and one on a scalar points at
// the scalar's last byte.
Position Value::error_position() const {
  return (kind_ == Kind::Array || kind_ == Kind::Object) ? begin_ : end_;
}

// ---------------------------------------------------------------- Parser

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Value, JsonError> value(unsigned depth);
  // Only whitespace advances the line count. Strings reject raw control characters, so valid text
  // can contain a newline nowhere else.
  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }
  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // The position of the byte at `offset`.
  Position at(std::size_t offset) const { return {line_, offset - line_start_ + 1}; }
  // Columns are 1-based, so the byte at line_start is column 1.
  JsonError error(std::size_t offset, std::string text) const {
    return JsonError{std::move(text), line_, offset - line_start_ + 1};
  }
  // At the end of the text: the position of the last byte read.
  JsonError eof(std::string text) const {
    return JsonError{std::move(text), line_, text_.size() - line_start_};
  }

 private:
  Result<Value, JsonError> literal(std::string_view word, Value v);
  Result<Value, JsonError> number();
  Result<std::string, JsonError> string_body();
  Result<Value, JsonError> array(unsigned depth);
  Result<Value, JsonError> object(unsigned depth);
  Result<void, JsonError> hex4(std::uint32_t& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::size_t line_start_ = 0;
};

// depth counts the enclosing containers, and array and object check it against kMaxDepth on entry.
Result<Value, JsonError> Parser::value(unsigned depth) {
  skip_ws();
  if (at_end()) return Err{eof("EOF while parsing a value")};
  std::size_t start = pos_;
  // Each branch overwrites this initial result. A branch that fails returns its error before any
  // position is set.
  Result<Value, JsonError> r = Value();
  switch (peek()) {
    case 'n': r = literal("null", Value::null()); break;
    case 't': r = literal("true", Value::boolean(true)); break;
    case 'f': r = literal("false", Value::boolean(false)); break;
    case '"': {
      // string_body starts after the opening quote, so the quote is skipped here.
      ++pos_;
      QUVAR_TRY(std::string s, string_body());
      r = Value::string(std::move(s));
      break;
    }
    case '[': r = array(depth); break;
    case '{': r = object(depth); break;
    default:
      if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
        r = number();
      } else {
        return Err{error(pos_, "expected value")};
      }
  }
  if (!r.ok()) return r;
  // Positions use the parser's current line. begin is the value's first byte and end is the last
  // byte consumed.
  r->begin_ = at(start);
  r->end_ = at(pos_ - 1);
  return r;
}

// Compares byte by byte, so "nul" at the end of the text gives an EOF error and "nulx" gives an
// error at the x.
Result<Value, JsonError> Parser::literal(std::string_view word, Value v) {
  for (char c : word) {
    if (at_end()) return Err{eof("EOF while parsing a value")};
    if (peek() != c) return Err{error(pos_, "expected ident")};
    ++pos_;
  }
  return v;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a decimal literal that std::from_chars found out of range is too large (else it is
// too small and reads as zero).
bool overflows(std::string_view lit) {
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
  // number() guarantees at least one digit after the e and any sign, so lit[e + 1] exists.
  std::size_t e = lit.find_first_of("eE");
  if (e != std::string_view::npos) {
    bool neg = lit[e + 1] == '-';
    std::size_t j = e + 1 + ((lit[e + 1] == '-' || lit[e + 1] == '+') ? 1 : 0);
    std::int64_t exp = 0;
    for (; j < lit.size(); ++j) {
      // Clamped at one billion so that a very long exponent cannot overflow the accumulator, while
      // the sign of the total stays correct.
      exp = std::min<std::int64_t>(exp * 10 + (lit[j] - '0'), 1'000'000'000);
    }
    magnitude += neg ? -exp : exp;
  }
  return magnitude > 0;
}

}  // namespace

// Validates the JSON number grammar by hand before converting, so from_chars only ever sees a
// well-formed literal.
Result<Value, JsonError> Parser::number() {
  std::size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  if (at_end()) return Err{eof("EOF while parsing a value")};
  if (!is_digit(peek())) return Err{error(pos_, "invalid number")};
  bool integral = true;
  // A leading 0 may not be followed by another digit: 0 and 0.5 pass, and 01 is rejected at the 1.
  if (peek() == '0') {
    ++pos_;
    if (!at_end() && is_digit(peek())) return Err{error(pos_, "invalid number")};
  } else {
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  if (!at_end() && peek() == '.') {
    integral = false;
    ++pos_;
    if (at_end()) return Err{eof("EOF while parsing a value")};
    if (!is_digit(peek())) return Err{error(pos_, "invalid number")};
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    integral = false;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (at_end()) return Err{eof("EOF while parsing a value")};
    if (!is_digit(peek())) return Err{error(pos_, "invalid number")};
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  std::string_view lit = text_.substr(start, pos_ - start);
  // A literal without a fraction or exponent is first read as an unsigned integer. Beyond 64 bits,
  // from_chars fails and the literal falls through to the floating-point path, so
  // 18446744073709551616 becomes a Float.
  if (integral) {
    std::string_view digits = negative ? lit.substr(1) : lit;
    std::uint64_t mag = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      if (!negative) return Value::unsigned_integer(mag);
      // -0 and magnitudes past the signed range read as floating point.
      if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
        // The unsigned negation wraps to the two's-complement value, so 5 gives -5 and 2^63 gives
        // the int64 minimum. -9223372036854775809 exceeds 2^63 and is read as a double instead.
        return Value::negative_integer(static_cast<std::int64_t>(0 - mag));
      }
      if (mag == 0) return Value::floating(-0.0);
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  // Out of range means either too large or too small. overflows decides which, and underflow
  // becomes a signed zero, so -1e-400 reads as -0.0.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(lit)) return Err{error(pos_ - 1, "number out of range")};
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || p != lit.data() + lit.size() || !std::isfinite(d)) {
    return Err{error(pos_ - 1, "number out of range")};
  }
  return Value::floating(d);
}

// Reads exactly four hex digits of either case, most significant first, so 00e9 gives 0xE9.
Result<void, JsonError> Parser::hex4(std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return Err{eof("EOF while parsing a string")};
    char c = peek();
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

// Encodes a code point as 1 to 4 UTF-8 bytes, so 0xE9 becomes C3 A9. Callers pass at most
// 0x10FFFF, taken from hex4 or from a surrogate pair, and never a lone surrogate.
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

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  std::size_t n;
  // lo and hi bound the second byte. E0 needs A0 or more and F0 needs 90 or more, which refuses
  // overlong forms. ED stays at or below 9F, which refuses surrogates, and F4 at or below 8F,
  // which keeps code points within U+10FFFF. Lead bytes C0, C1 and F5 or above are refused
  // outright.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text
  // returns 0 instead of reading past it.
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

// After the opening quotation mark; consumes the closing one.
Result<std::string, JsonError> Parser::string_body() {
  std::string out;
  for (;;) {
    if (at_end()) return Err{eof("EOF while parsing a string")};
    unsigned char c = static_cast<unsigned char>(peek());
    if (c == '"') {
      ++pos_;
      return out;
    }
    // Raw bytes below 0x20, including newline and tab, must be escaped inside strings.
    if (c < 0x20) {
      return Err{error(pos_, "control character (\\u0000-\\u001F) found while parsing a string")};
    }
    // Non-ASCII bytes are copied only as whole, well-formed UTF-8 sequences, and a bad byte is
    // reported at its own position.
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(text_.substr(pos_));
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
    char e = peek();
    ++pos_;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = 0;
        QUVAR_CHECK(hex4(cp));
        // A low surrogate may only follow a high one, so a low surrogate seen first is an error at
        // its last hex digit.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return Err{error(pos_ - 1, "lone leading surrogate in hex escape")};
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (at_end()) return Err{eof("EOF while parsing a string")};
          if (peek() != '\\') return Err{error(pos_, "unexpected end of hex escape")};
          ++pos_;
          if (at_end()) return Err{eof("EOF while parsing a string")};
          if (peek() != 'u') return Err{error(pos_, "unexpected end of hex escape")};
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

Result<Value, JsonError> Parser::array(unsigned depth) {
  // Depth is checked before the bracket is consumed, so the error points at the bracket that would
  // exceed kMaxDepth.
  if (depth >= kMaxDepth) return Err{error(pos_, "recursion limit exceeded")};
  ++pos_;
  Value v = Value::array();
  skip_ws();
  if (at_end()) return Err{eof("EOF while parsing a list")};
  if (peek() == ']') {
    ++pos_;
    return v;
  }
  for (;;) {
    QUVAR_TRY(Value item, value(depth + 1));
    v.items_.push_back(std::move(item));
    skip_ws();
    if (at_end()) return Err{eof("EOF while parsing a list")};
    if (peek() == ']') {
      ++pos_;
      return v;
    }
    if (peek() != ',') return Err{error(pos_, "expected `,` or `]`")};
    ++pos_;
    skip_ws();
    if (at_end()) return Err{eof("EOF while parsing a value")};
    // A comma requires another value after it, so [1,] is refused at the ].
    if (peek() == ']') return Err{error(pos_, "trailing comma")};
  }
}

Result<Value, JsonError> Parser::object(unsigned depth) {
  if (depth >= kMaxDepth) return Err{error(pos_, "recursion limit exceeded")};
  ++pos_;
  Value v = Value::object();
  skip_ws();
  if (at_end()) return Err{eof("EOF while parsing an object")};
  if (peek() == '}') {
    ++pos_;
    return v;
  }
  for (;;) {
    // Keys must be strings, so {a:1} is refused at the a.
    if (peek() != '"') return Err{error(pos_, "key must be a string")};
    ++pos_;
    QUVAR_TRY(std::string key, string_body());
    // Kept so that a duplicate field can be reported at the key's closing quote.
    Position key_end = at(pos_ - 1);
    skip_ws();
    if (at_end()) return Err{eof("EOF while parsing an object")};
    if (peek() != ':') return Err{error(pos_, "expected `:`")};
    ++pos_;
    QUVAR_TRY(Value item, value(depth + 1));
    v.members_.push_back(Member{std::move(key), key_end, std::move(item)});
    skip_ws();
    if (at_end()) return Err{eof("EOF while parsing an object")};
    if (peek() == '}') {
      ++pos_;
      return v;
    }
    if (peek() != ',') return Err{error(pos_, "expected `,` or `}`")};
    ++pos_;
    skip_ws();
    if (at_end()) return Err{eof("EOF while parsing a value")};
    if (peek() == '}') return Err{error(pos_, "trailing comma")};
  }
}

// Parses one value from the start of text. consumed is set only on success, to the offset just
// past the value, without skipping any trailing whitespace.
Result<Value, JsonError> parse_prefix(std::string_view text, std::size_t& consumed) {
  Parser p(text);
  QUVAR_TRY(Value v, p.value(0));
  consumed = p.offset();
  return v;
}

// Rescans from the start to count lines, so an error at the first non-whitespace byte at or after
// offset gets the same line and column scheme as the parser's errors.
Result<void, JsonError> expect_end(std::string_view text, std::size_t offset) {
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i >= offset && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      return Err{JsonError{"trailing characters", line, i - line_start + 1}};
    }
    if (c == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {};
}

Result<Value, JsonError> parse(std::string_view text) {
  return read_document<Value>(text, [](const Value& v) -> Result<Value, JsonError> { return v; });
}

// ---------------------------------------------------------------- typed readers

namespace {

// Fixed notation keeps large and small values out of exponent form, and 400 bytes holds any finite
// double written that way. An integral value gains ".0", so 3.0 prints as 3.0 instead of 3.
// Non-finite values get no suffix.
std::string float_text(double d) {
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s = (ec == std::errc()) ? std::string(buf, p) : fmt::format("{}", d);
  if (std::isfinite(d) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

// Produces the type phrase used in invalid type and invalid value messages, such as integer `7`, a
// string with its quoted text, or map for an object.
std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.bool_value() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned: return fmt::format("integer `{}`", v.unsigned_value());
    case Value::Kind::Negative: return fmt::format("integer `{}`", v.negative_value());
    case Value::Kind::Float: return fmt::format("floating point `{}`", float_text(v.float_value()));
    case Value::Kind::String: return "string " + debug_quote(v.string_value());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

JsonError error_at(Position at, std::string text) {
  return JsonError{std::move(text), at.line, at.column};
}

// invalid type is for a value of the wrong kind and invalid value for one of the right kind but
// out of range. Both report at the Value's error_position.
JsonError invalid_type(const Value& v, std::string_view expected) {
  return error_at(v.error_position(),
                  fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

JsonError invalid_value(const Value& v, std::string_view expected) {
  return error_at(v.error_position(),
                  fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

Result<std::string, JsonError> read_string(const Value& v) {
  if (!v.is_string()) return Err{invalid_type(v, "a string")};
  return v.string_value();
}

Result<bool, JsonError> read_bool(const Value& v) {
  if (v.kind() != Value::Kind::Bool) return Err{invalid_type(v, "a boolean")};
  return v.bool_value();
}

namespace {

// A non-negative integer above U's maximum and any negative integer are invalid values, and every
// other kind is an invalid type. For u8, 300 and -1 are invalid values, while "300" is an invalid
// type.
template <class U>
Result<U, JsonError> read_unsigned(const Value& v, std::string_view name) {
  if (v.kind() == Value::Kind::Unsigned) {
    if (v.unsigned_value() > std::numeric_limits<U>::max()) {
      return Err{invalid_value(v, name)};
    }
    return static_cast<U>(v.unsigned_value());
  }
  if (v.kind() == Value::Kind::Negative) return Err{invalid_value(v, name)};
  return Err{invalid_type(v, name)};
}

}  // namespace

Result<std::uint8_t, JsonError> read_u8(const Value& v) { return read_unsigned<std::uint8_t>(v, "u8"); }
Result<std::uint16_t, JsonError> read_u16(const Value& v) {
  return read_unsigned<std::uint16_t>(v, "u16");
}
Result<std::uint32_t, JsonError> read_u32(const Value& v) {
  return read_unsigned<std::uint32_t>(v, "u32");
}
Result<std::uint64_t, JsonError> read_u64(const Value& v) {
  return read_unsigned<std::uint64_t>(v, "u64");
}

Result<std::vector<std::string>, JsonError> read_string_list(const Value& v) {
  if (!v.is_array()) return Err{invalid_type(v, "a sequence")};
  std::vector<std::string> out;
  out.reserve(v.items().size());
  for (const Value& item : v.items()) {
    QUVAR_TRY(std::string s, read_string(item));
    out.push_back(std::move(s));
  }
  return out;
}

namespace detail {

// Reads a record given either as an object keyed by field name or as an array in field order.
// field_name, field_optional and read_field describe the fields by index.
Result<void, JsonError> read_record_members(
    const Value& v, std::string_view record_name, std::size_t field_count,
    const std::function<std::string_view(std::size_t)>& field_name,
    const std::function<bool(std::size_t)>& field_optional,
    const std::function<Result<void, JsonError>(std::size_t, const Value&)>& read_field) {
  if (v.is_object()) {
    std::vector<bool> seen(field_count, false);
    for (const Member& m : v.members()) {
      std::size_t i = 0;
      while (i < field_count && field_name(i) != m.key) ++i;
      // Unknown keys are ignored rather than refused.
      if (i == field_count) continue;  // not ours: skipped
      // Reported at the closing quote of the second occurrence of the key.
      if (seen[i]) return Err{error_at(m.key_end, fmt::format("duplicate field `{}`", m.key))};
      seen[i] = true;
      // An optional field set to null counts as seen but is not read.
      if (field_optional(i) && m.value.is_null()) continue;
      QUVAR_CHECK(read_field(i, m.value));
    }
    for (std::size_t i = 0; i < field_count; ++i) {
      if (!seen[i] && !field_optional(i)) {
        // Missing required fields are reported at the object's end position, taking the first
        // missing field in field order.
        return Err{error_at(v.end(), fmt::format("missing field `{}`", field_name(i)))};
      }
    }
    return {};
  }
  if (v.is_array()) {
    const auto& items = v.items();
    for (std::size_t i = 0; i < field_count; ++i) {
      if (i >= items.size()) {
        // In array form, a short array fails at the first missing index, even when that field is
        // optional.
        return Err{error_at(v.end(), fmt::format("invalid length {}, expected {} with {} elements",
                                                 items.size(), record_name, field_count))};
      }
      if (field_optional(i) && items[i].is_null()) continue;
      QUVAR_CHECK(read_field(i, items[i]));
    }
    if (items.size() > field_count) {
      // Extra elements are refused at the first one beyond field_count.
      return Err{error_at(items[field_count].begin(), "trailing characters")};
    }
    return {};
  }
  return Err{invalid_type(v, record_name)};
}

}  // namespace detail

// ---------------------------------------------------------------- writing

std::string quote(std::string_view text) {
  // Escapes only the quote, the backslash and control characters. Bytes 0x80 and above and '/'
  // pass through unchanged, so the output is UTF-8 only if the input was.
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// Arrays and objects fall to the default and write nothing here, because write handles them before
// calling this.
void write_scalar(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.bool_value() ? "true" : "false"; break;
    case Value::Kind::Unsigned: out += fmt::format("{}", v.unsigned_value()); break;
    case Value::Kind::Negative: out += fmt::format("{}", v.negative_value()); break;
    case Value::Kind::Float: out += float_text(v.float_value()); break;
    case Value::Kind::String: out += quote(v.string_value()); break;
    default: break;
  }
}

// pretty puts each element on its own line, indented two spaces per level, and uses ": " after
// keys; compact uses no whitespace at all. Empty arrays and objects print as [] and {} in both
// modes.
void write(std::string& out, const Value& v, int level, bool pretty) {
  auto newline = [&](int lvl) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(lvl) * 2, ' ');
  };
  if (v.is_array()) {
    if (v.items().empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const Value& item : v.items()) {
      if (!first) out += ',';
      first = false;
      newline(level + 1);
      write(out, item, level + 1, pretty);
    }
    // The closing bracket goes on its own line at the parent's indent.
    newline(level);
    out += ']';
  } else if (v.is_object()) {
    if (v.members().empty()) {
      out += "{}";
      return;
    }
    out += '{';
    bool first = true;
    for (const Member& m : v.members()) {
      if (!first) out += ',';
      first = false;
      newline(level + 1);
      out += quote(m.key);
      out += pretty ? ": " : ":";
      write(out, m.value, level + 1, pretty);
    }
    newline(level);
    out += '}';
  } else {
    write_scalar(out, v);
  }
}

}  // namespace

std::string write_pretty(const Value& v) {
  std::string out;
  write(out, v, 0, true);
  return out;
}

std::string write_compact(const Value& v) {
  std::string out;
  write(out, v, 0, false);
  return out;
}

}  // namespace quvar::format::json
