#pragma once
// Strict JSON reading and byte-exact writing for quvar's record files and request records.
//
// Reading is streaming: a `Reader` walks the text once and the typed readers pull from it, so
// the first fault in document order is the one reported, with its position ("missing field
// `kdf` at line 3 column 1"); nothing after the fault is looked at. `parse` builds a whole
// `Value` tree for callers that want one. Writing builds a `Value` tree and prints it pretty
// (two-space indentation) or compact.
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
  std::string take_string() && { return std::move(string_); }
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

 private:
  friend class Reader;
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

// How an unexpected value is described: "string \"x\"", "integer `5`", "floating point `1.0`",
// "boolean `true`", "null", "sequence", "map".
std::string describe(const Value& v);
JsonError error_at(Position at, std::string text);

// One pass over a text. Arrays and objects nested deeper than kMaxDepth are refused with
// "recursion limit exceeded", whoever reads them.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips whitespace; the next byte, or none at the end of the text.
  std::optional<char> peek();
  // Where the next byte is (call after peek), and the last byte read.
  Position here() const;
  Position last() const;
  // An error at the next byte, or, at the end of the text, at its last byte.
  JsonError error_here(std::string text);

  // Any well-formed value, as a tree; skip() reads one without keeping it.
  Result<Value, JsonError> value();
  Result<void, JsonError> skip();
  // The value found where `expected` was wanted, refused: a scalar is read whole first (its own
  // syntax errors win) and refused at its last byte, an array or object at its bracket; another
  // byte is "expected value", the end "EOF while parsing a value".
  JsonError invalid_type(std::string_view expected);
  // Reads "null" when it comes next.
  Result<bool, JsonError> null_next();

  // Containers, after peek() found "{" or "[": consumes the bracket (refused past kMaxDepth).
  Result<void, JsonError> enter();
  // Object members: the next key (with the position of its closing quotation mark), or none
  // when "}" comes next (not consumed). `first` is updated.
  struct Key {
    std::string name;
    Position end;
  };
  Result<std::optional<Key>, JsonError> next_key(bool& first);
  Result<void, JsonError> colon();
  // Array elements: whether another one follows; false when "]" comes next (not consumed).
  Result<bool, JsonError> next_element(bool& first);
  // Consumes the closing bracket that next_key / next_element found.
  void close();
  // After the last expected element: "]" closes, anything else is "trailing characters"
  // ("trailing comma" for a comma right before "]").
  Result<void, JsonError> end_array();

  // Only whitespace may follow; else "trailing characters".
  Result<void, JsonError> end();

 private:
  void skip_ws();
  JsonError error(std::size_t offset, std::string text) const;
  JsonError eof(std::string text) const;
  Result<Value, JsonError> any(bool keep);
  Result<Value, JsonError> literal(std::string_view word, Value v);
  Result<Value, JsonError> number();
  Result<std::string, JsonError> string_body();
  Result<void, JsonError> hex4(std::uint32_t& out);
  Result<Value, JsonError> array(bool keep);
  Result<Value, JsonError> object(bool keep);
  Result<bool, JsonError> next_member(bool& first, char closing, std::string_view what);
  Position at(std::size_t offset) const { return {line_, offset - line_start_ + 1}; }
  bool at_end() const { return pos_ >= text_.size(); }
  char cur() const { return text_[pos_]; }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::size_t line_start_ = 0;
  unsigned depth_ = 0;
  Position last_;
};

// One whole value, then only whitespace.
Result<Value, JsonError> parse(std::string_view text);

// Reads a whole document: `read` takes the value from the reader, then only whitespace may
// follow.
template <class T, class Read>
Result<T, JsonError> read_document(std::string_view text, Read&& read) {
  Reader r(text);
  QUVAR_TRY(T out, read(r));
  QUVAR_CHECK(r.end());
  return out;
}

// ---- Typed readers: each refuses other forms with the reader's own message. ----

Result<std::string, JsonError> read_string(Reader& r);  // "a string"
Result<bool, JsonError> read_bool(Reader& r);           // "a boolean"
Result<std::uint8_t, JsonError> read_u8(Reader& r);     // "u8"
Result<std::uint16_t, JsonError> read_u16(Reader& r);   // "u16"
Result<std::uint32_t, JsonError> read_u32(Reader& r);   // "u32"
// An array of strings: "a sequence", then "a string" for each element.
Result<std::vector<std::string>, JsonError> read_string_list(Reader& r);

// ---- Typed writers, for the values the readers above take ----

inline Value write_string(const std::string& s) {
  return Value::string(s);
}
inline Value write_bool(bool b) {
  return Value::boolean(b);
}
inline Value write_unsigned(std::uint64_t n) {
  return Value::unsigned_integer(n);
}

// A member type's reader and writer together, for tables of fields both read and written.
template <class Read, class Write>
struct Codec {
  Read read;
  Write write;
};
template <class Read, class Write>
Codec(Read, Write) -> Codec<Read, Write>;

inline constexpr Codec as_string{read_string, write_string};
inline constexpr Codec as_bool{read_bool, write_bool};
inline constexpr Codec as_u8{read_u8, write_unsigned};
inline constexpr Codec as_u16{read_u16, write_unsigned};
inline constexpr Codec as_u32{read_u32, write_unsigned};

// ---- Records: an object (members in any order) or an array of the members' values. ----

template <class T>
struct Field {
  std::string_view name;
  bool optional = false;  // may be missing or null; a required member given as null is refused
  std::function<Result<void, JsonError>(Reader&, T&)> read;
  // Adds the member to an object being written; an absent optional member is left out.
  // Empty for fields that are only read.
  std::function<void(Value&, const T&)> write = {};
};

// A required member read by `reader` (a function Reader& -> Result<M, JsonError>).
template <class T, class M, class Reader_>
Field<T> required(std::string_view name, M T::*member, Reader_ reader) {
  return Field<T>{name, false, [member, reader](Reader& r, T& out) -> Result<void, JsonError> {
                    QUVAR_TRY(M m, reader(r));
                    out.*member = std::move(m);
                    return {};
                  }};
}

// An optional member: missing or null leaves it absent.
template <class T, class M, class Reader_>
Field<T> optional(std::string_view name, std::optional<M> T::*member, Reader_ reader) {
  return Field<T>{name, true, [member, reader](Reader& r, T& out) -> Result<void, JsonError> {
                    QUVAR_TRY(bool null, r.null_next());
                    if (null) {
                      (out.*member).reset();
                      return {};
                    }
                    QUVAR_TRY(M m, reader(r));
                    out.*member = std::move(m);
                    return {};
                  }};
}

// The same, written by `writer` (a function const M& -> Value) as well.
template <class T, class M, class Reader_, class Writer_>
Field<T> required(std::string_view name, M T::*member, Reader_ reader, Writer_ writer) {
  Field<T> f = required(name, member, reader);
  f.write = [name, member, writer](Value& obj, const T& in) {
    obj.add(std::string(name), writer(in.*member));
  };
  return f;
}

template <class T, class M, class Reader_, class Writer_>
Field<T> optional(std::string_view name, std::optional<M> T::*member, Reader_ reader,
                  Writer_ writer) {
  Field<T> f = optional(name, member, reader);
  f.write = [name, member, writer](Value& obj, const T& in) {
    if (in.*member) obj.add(std::string(name), writer(*(in.*member)));
  };
  return f;
}

template <class T, class M, class Read, class Write>
Field<T> required(std::string_view name, M T::*member, Codec<Read, Write> codec) {
  return required(name, member, codec.read, codec.write);
}

template <class T, class M, class Read, class Write>
Field<T> optional(std::string_view name, std::optional<M> T::*member, Codec<Read, Write> codec) {
  return optional(name, member, codec.read, codec.write);
}

namespace detail {
Result<void, JsonError> read_record_members(
    Reader& r, std::string_view record_name, std::size_t field_count,
    const std::function<std::string_view(std::size_t)>& field_name,
    const std::function<bool(std::size_t)>& field_optional,
    const std::function<Result<void, JsonError>(std::size_t, Reader&)>& read_field);
}  // namespace detail

// Reads the next value as the record named `record_name` ("struct QKeyFile") with `fields` in
// declared order. Object form: unknown members skipped, "duplicate field `{}`" when a name
// comes again, "missing field `{}`" at the closing brace. Array form: one value per field,
// "invalid length {}, expected {name} with {n} elements", extra values are "trailing
// characters". Anything else: "invalid type: {}, expected {name}".
template <class T>
Result<T, JsonError> read_record(Reader& r, std::string_view record_name,
                                 std::span<const Field<T>> fields, T out = T{}) {
  QUVAR_CHECK(detail::read_record_members(
      r, record_name, fields.size(), [&](std::size_t i) { return fields[i].name; },
      [&](std::size_t i) { return fields[i].optional; },
      [&](std::size_t i, Reader& rd) { return fields[i].read(rd, out); }));
  return out;
}

// The record as an object with its fields in declared order; every field must have a writer.
template <class T>
Value write_record(const T& in, std::span<const Field<T>> fields) {
  Value v = Value::object();
  for (const Field<T>& f : fields) f.write(v, in);
  return v;
}

// ---- Writing ----

// Two-space indentation, one member or element per line, no line break after the last "}".
std::string write_pretty(const Value& v);
// No whitespace at all.
std::string write_compact(const Value& v);
// A JSON string literal: '"' and '\' escaped, \b \t \n \f \r, other controls as \u00xx,
// everything else (solidus, non-ASCII) unchanged.
std::string quote(std::string_view text);
// Appends the two-character escape of '"', '\\', \b, \t, \n, \f or \r, which JSON and TOML
// strings share; false, with nothing appended, for any other byte.
bool append_short_escape(std::string& out, unsigned char c);

}  // namespace quvar::format::json
