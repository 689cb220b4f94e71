/*
 * Reads typed JSON values from a Reader, checking the next character before parsing so that a
 * value of the wrong shape is reported as an invalid type at its start. The string, boolean and
 * unsigned readers each parse one value and convert it, and read_string_list enters an array and
 * applies read_string to each element. read_record_members is the shared engine for record types.
 * Callers pass the field count plus callbacks that name each field, mark it optional and read it.
 * It accepts either an object keyed by field name or an array holding the fields in table order.
 */
#include <fmt/format.h>

#include <limits>

#include "quvar/format/json.hpp"

namespace quvar::format::json {

// ---------------------------------------------------------------- typed readers

Result<std::string, JsonError> read_string(Reader& r) {
  auto c = r.peek();
  // Only the first character is checked here, so a number or object yields an invalid-type error
  // without being parsed.
  if (!c || *c != '"') return Err{r.invalid_type("a string")};
  QUVAR_TRY(Value v, r.value());
  return std::move(v).take_string();
}

Result<bool, JsonError> read_bool(Reader& r) {
  auto c = r.peek();
  if (!c || (*c != 't' && *c != 'f')) return Err{r.invalid_type("a boolean")};
  QUVAR_TRY(Value v, r.value());
  return v.bool_value();
}

namespace {

template <class U>
Result<U, JsonError> read_unsigned(Reader& r, std::string_view name) {
  auto c = r.peek();
  // A leading '-' is let through so that negative numbers get parsed and are then reported as an
  // invalid value, not as an invalid type.
  if (!c || (*c != '-' && (*c < '0' || *c > '9'))) return Err{r.invalid_type(name)};
  QUVAR_TRY(Value v, r.value());
  auto refuse = [&](std::string_view what) {
    return error_at(v.end(), fmt::format("{}: {}, expected {}", what, describe(v), name));
  };
  // Examples with u8: 300 and -1 both give "invalid value: integer ..., expected u8", while 1.5
  // gives "invalid type: floating point `1.5`, expected u8". Each error points at the end of the
  // value.
  if (v.kind() == Value::Kind::Unsigned) {
    if (v.unsigned_value() > std::numeric_limits<U>::max()) return Err{refuse("invalid value")};
    return static_cast<U>(v.unsigned_value());
  }
  if (v.kind() == Value::Kind::Negative) return Err{refuse("invalid value")};
  return Err{refuse("invalid type")};
}

}  // namespace

Result<std::uint8_t, JsonError> read_u8(Reader& r) {
  return read_unsigned<std::uint8_t>(r, "u8");
}
Result<std::uint16_t, JsonError> read_u16(Reader& r) {
  return read_unsigned<std::uint16_t>(r, "u16");
}
Result<std::uint32_t, JsonError> read_u32(Reader& r) {
  return read_unsigned<std::uint32_t>(r, "u32");
}

Result<std::vector<std::string>, JsonError> read_string_list(Reader& r) {
  auto c = r.peek();
  if (!c || *c != '[') return Err{r.invalid_type("a sequence")};
  QUVAR_CHECK(r.enter());
  std::vector<std::string> out;
  bool first = true;
  for (;;) {
    QUVAR_TRY(bool more, r.next_element(first));
    if (!more) break;
    QUVAR_TRY(std::string s, read_string(r));
    out.push_back(std::move(s));
  }
  r.close();
  return out;
}

namespace detail {

Result<void, JsonError> read_record_members(
    Reader& r, std::string_view record_name, std::size_t field_count,
    const std::function<std::string_view(std::size_t)>& field_name,
    const std::function<bool(std::size_t)>& field_optional,
    const std::function<Result<void, JsonError>(std::size_t, Reader&)>& read_field) {
  auto c = r.peek();
  if (c && *c == '{') {
    QUVAR_CHECK(r.enter());
    // seen records which table fields have appeared, so a repeated key fails at once and absent
    // required fields can be found after the loop.
    std::vector<bool> seen(field_count, false);
    bool first = true;
    for (;;) {
      QUVAR_TRY(std::optional<Reader::Key> key, r.next_key(first));
      if (!key) break;
      std::size_t i = 0;
      while (i < field_count && field_name(i) != key->name) ++i;
      // Unknown keys are skipped together with their values, so extra members never make the
      // record fail.
      if (i == field_count) {  // not ours: skipped
        QUVAR_CHECK(r.colon());
        QUVAR_CHECK(r.skip());
        continue;
      }
      if (seen[i]) return Err{error_at(key->end, fmt::format("duplicate field `{}`", key->name))};
      seen[i] = true;
      QUVAR_CHECK(r.colon());
      QUVAR_CHECK(read_field(i, r));
    }
    // Missing-field errors point at the closing position. When several fields are missing, the
    // first missing required field in table order is reported.
    const Position closing = r.here();
    for (std::size_t i = 0; i < field_count; ++i) {
      if (!seen[i] && !field_optional(i)) {
        return Err{error_at(closing, fmt::format("missing field `{}`", field_name(i)))};
      }
    }
    r.close();
    return {};
  }
  if (c && *c == '[') {
    QUVAR_CHECK(r.enter());
    bool first = true;
    // In array form fields are read strictly by position, optional ones included. For example, 3
    // fields and a 2-element array give "invalid length 2, expected <record name> with 3
    // elements".
    for (std::size_t i = 0; i < field_count; ++i) {
      QUVAR_TRY(bool more, r.next_element(first));
      if (!more) {
        return Err{error_at(r.here(), fmt::format("invalid length {}, expected {} with {} elements",
                                                  i, record_name, field_count))};
      }
      QUVAR_CHECK(read_field(i, r));
    }
    return r.end_array();
  }
  // Anything other than '{' or '[' at the start, including end of input, is an invalid type named
  // after the record.
  return Err{r.invalid_type(record_name)};
}

}  // namespace detail

}  // namespace quvar::format::json
