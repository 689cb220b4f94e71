/*
 * Builds and inspects the in-memory JSON Value tree. Each factory sets the kind tag and its
 * matching payload, and push and add grow the items of arrays and the members of objects. Members
 * keep their insertion order, and find scans them one by one. float_text and describe turn values
 * into the text used by the writer and by error messages, and error_at attaches a line and column
 * to a message.
 */
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "json_internal.hpp"
#include "quvar/common/utf8.hpp"
#include "quvar/format/json.hpp"

namespace quvar::format::json {

// ---------------------------------------------------------------- Value

Value Value::boolean(bool b) {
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

Value& Value::push(Value v) {
  items_.push_back(std::move(v));
  return *this;
}

// Keys are not checked for duplicates: adding a key twice keeps both members, and find returns the
// first one.
Value& Value::add(std::string key, Value v) {
  members_.push_back(Member{std::move(key), {}, std::move(v)});
  return *this;
}

const Value* Value::find(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

namespace detail {

std::string float_text(double d) {
  char buf[400];
  // Fixed notation keeps exponents out of the text. If to_chars reports an error, the fmt
  // rendering is used instead.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s = (ec == std::errc()) ? std::string(buf, p) : fmt::format("{}", d);
  // Makes whole numbers still read as floats: 3.0 comes out of to_chars as "3" and becomes "3.0".
  // Non-finite values get no suffix.
  if (std::isfinite(d) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace detail

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return v.bool_value() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Unsigned:
      return fmt::format("integer `{}`", v.unsigned_value());
    case Value::Kind::Negative:
      return fmt::format("integer `{}`", v.negative_value());
    case Value::Kind::Float:
      return fmt::format("floating point `{}`", detail::float_text(v.float_value()));
    case Value::Kind::String:
      return "string " + debug_quote(v.string_value());
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  // Reached only for a kind value outside the enumerators handled above.
  return "value";
}

JsonError error_at(Position at, std::string text) {
  return JsonError{std::move(text), at.line, at.column};
}

}  // namespace quvar::format::json
