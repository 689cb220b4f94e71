#pragma once
// Strict JSON reading and byte-exact writing for quvar's record files and request records.
//
// Reading is done in two steps: `parse_prefix` turns text into a `Value` tree (members kept in
// document order, repeated names kept, every value with its position), then typed readers map
// the tree onto records and word every refusal with its position ("missing field `kdf` at line 3
// column 1"). Writing builds a `Value` tree and prints it pretty (two-space indentation) or
// compact.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"

namespace quvar::format::json {

using crypto::JsonError;

// Line counted from 1, column in bytes within the line; line 0 means "no position".
struct Position {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

  // Defined below, once Member is complete.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value null() { return Value(); }
  static Value boolean(bool b);
  static Value unsigned_integer(std::uint64_t n);
  static Value negative_integer(std::int64_t n);  // n < 0
  static Value floating(double d);
  static Value string(std::string s);
  static Value array();
  static Value object();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Each accessor requires the matching kind.
  bool bool_value() const { return bool_; }
  std::uint64_t unsigned_value() const { return unsigned_; }
  std::int64_t negative_value() const { return negative_; }
  double float_value() const { return float_; }
  const std::string& string_value() const { return string_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }

  // Builders: append to an array or object (an object keeps members in the order added).
  Value& push(Value v);
  Value& add(std::string key, Value v);
  // The first member of that name, or null.
  const Value* find(std::string_view key) const;

  // Where the value starts and ends in the parsed text (both bytes included).
  Position begin() const { return begin_; }
  Position end() const { return end_; }
  // Where a reading error about this value is reported: the opening bracket of an array or
  // object, the last byte of anything else.
  Position error_position() const;

 private:
  friend class Parser;
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::uint64_t unsigned_ = 0;
  std::int64_t negative_ = 0;
  double float_ = 0;
  std::string string_;
  std::vector<Value> items_;
  std::vector<Member> members_;
  Position begin_, end_;
};

struct Member {
  std::string key;
  Position key_end;  // the key's closing quotation mark
  Value value;
};

inline Value::Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

inline constexpr unsigned kMaxDepth = 128;

// One JSON value from the start of the text (leading whitespace skipped). `consumed` receives
// the offset just past the value. Arrays and objects nested deeper than kMaxDepth are refused.
Result<Value, JsonError> parse_prefix(std::string_view text, std::size_t& consumed);
// Only whitespace may follow `offset`; else "trailing characters".
Result<void, JsonError> expect_end(std::string_view text, std::size_t offset);
// parse_prefix + expect_end.
Result<Value, JsonError> parse(std::string_view text);

// Reads a whole document: one value, handed to `read`, then only whitespace. A reading error of
// the value is reported before trailing characters, as a streaming reader would.
template <class T, class Read>
Result<T, JsonError> read_document(std::string_view text, Read&& read) {
  std::size_t consumed = 0;
  QUVAR_TRY(Value v, parse_prefix(text, consumed));
  QUVAR_TRY(T out, read(v));
  QUVAR_CHECK(expect_end(text, consumed));
  return out;
}

// ---- Typed readers: each refuses other forms with the reader's own message. ----

// How an unexpected value is described: "string \"x\"", "integer `5`", "floating point `1.0`",
// "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& v);
// "invalid type: {describe}, expected {expected}" at the value.
JsonError invalid_type(const Value& v, std::string_view expected);
// "invalid value: {describe}, expected {expected}" at the value.
JsonError invalid_value(const Value& v, std::string_view expected);
JsonError error_at(Position at, std::string text);

Result<std::string, JsonError> read_string(const Value& v);  // "a string"
Result<bool, JsonError> read_bool(const Value& v);           // "a boolean"
Result<std::uint8_t, JsonError> read_u8(const Value& v);     // "u8"
Result<std::uint16_t, JsonError> read_u16(const Value& v);   // "u16"
Result<std::uint32_t, JsonError> read_u32(const Value& v);   // "u32"
Result<std::uint64_t, JsonError> read_u64(const Value& v);   // "u64"
// An array of strings: "a sequence", then "a string" for each element.
Result<std::vector<std::string>, JsonError> read_string_list(const Value& v);

// ---- Records: an object (members in any order) or an array of the members' values. ----

template <class T>
struct Field {
  std::string_view name;
  bool optional = false;  // may be missing or null; a required member given as null is refused
  std::function<Result<void, JsonError>(const Value&, T&)> read;
};

// A required member read by `reader` (a function Value -> Result<M, JsonError>).
template <class T, class M, class Reader>
Field<T> required(std::string_view name, M T::*member, Reader reader) {
  return Field<T>{name, false,
                  [member, reader](const Value& v, T& out) -> Result<void, JsonError> {
                    QUVAR_TRY(M m, reader(v));
                    out.*member = std::move(m);
                    return {};
                  }};
}

// An optional member: missing or null leaves it absent.
template <class T, class M, class Reader>
Field<T> optional(std::string_view name, std::optional<M> T::*member, Reader reader) {
  return Field<T>{name, true,
                  [member, reader](const Value& v, T& out) -> Result<void, JsonError> {
                    QUVAR_TRY(M m, reader(v));
                    out.*member = std::move(m);
                    return {};
                  }};
}

namespace detail {
Result<void, JsonError> read_record_members(
    const Value& v, std::string_view record_name, std::size_t field_count,
    const std::function<std::string_view(std::size_t)>& field_name,
    const std::function<bool(std::size_t)>& field_optional,
    const std::function<Result<void, JsonError>(std::size_t, const Value&)>& read_field);
}  // namespace detail

// Reads `v` as the record named `record_name` ("struct QKeyFile") with `fields` in declared
// order. Object form: unknown members skipped, "duplicate field `{}`", "missing field `{}`".
// Array form: one value per field, "invalid length {}, expected {name} with {n} elements",
// extra values are "trailing characters". Anything else: "invalid type: {}, expected {name}".
template <class T>
Result<T, JsonError> read_record(const Value& v, std::string_view record_name,
                                 std::span<const Field<T>> fields, T out = T{}) {
  QUVAR_CHECK(detail::read_record_members(
      v, record_name, fields.size(), [&](std::size_t i) { return fields[i].name; },
      [&](std::size_t i) { return fields[i].optional; },
      [&](std::size_t i, const Value& value) { return fields[i].read(value, out); }));
  return out;
}

// ---- Writing ----

// Two-space indentation, one member or element per line, no line break after the last "}".
std::string write_pretty(const Value& v);
// No whitespace at all.
std::string write_compact(const Value& v);
// A JSON string literal: '"' and '\' escaped, \b \t \n \f \r, other controls as \u00xx,
// everything else (solidus, non-ASCII) unchanged.
std::string quote(std::string_view text);

}  // namespace quvar::format::json
