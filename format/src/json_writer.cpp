#include <fmt/format.h>

#include "json_internal.hpp"
#include "quvar/format/json.hpp"

namespace quvar::format::json {

// ---------------------------------------------------------------- writing

bool append_short_escape(std::string& out, unsigned char c) {
  // Returns false for every other byte, leaving the caller to decide how to write it.
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\r':
      out += "\\r";
      return true;
    default:
      return false;
  }
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (append_short_escape(out, c)) continue;
    if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

namespace {

void write_scalar(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::Bool:
      out += v.bool_value() ? "true" : "false";
      break;
    case Value::Kind::Unsigned:
      out += fmt::format("{}", v.unsigned_value());
      break;
    case Value::Kind::Negative:
      out += fmt::format("{}", v.negative_value());
      break;
    case Value::Kind::Float:
      out += detail::float_text(v.float_value());
      break;
    case Value::Kind::String:
      out += quote(v.string_value());
      break;
    // Arrays and objects never reach here, because write handles them before falling back to this
    // function.
    default:
      break;
  }
}

// level is the nesting depth of v. Entries are indented one level deeper, and the closing bracket
// returns to level.
void write(std::string& out, const Value& v, int level, bool pretty) {
  auto newline = [&](int lvl) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(lvl) * 2, ' ');
  };
  // Empty brackets stay on one line; otherwise each entry on its own line, one level deeper.
  auto bracketed = [&](char open, char close, const auto& entries, auto write_entry) {
    out += open;
    if (entries.empty()) {
      out += close;
      return;
    }
    bool first = true;
    for (const auto& entry : entries) {
      if (!first) out += ',';
      first = false;
      newline(level + 1);
      write_entry(entry);
    }
    newline(level);
    out += close;
  };
  if (v.is_array()) {
    bracketed('[', ']', v.items(), [&](const Value& item) { write(out, item, level + 1, pretty); });
  } else if (v.is_object()) {
    // Members are written in stored order, and duplicate keys are all written.
    bracketed('{', '}', v.members(), [&](const Member& m) {
      out += quote(m.key);
      out += pretty ? ": " : ":";
      write(out, m.value, level + 1, pretty);
    });
  } else {
    write_scalar(out, v);
  }
}

}  // namespace

// Example: an object holding "a": [1] prints {, then "a": [ indented two spaces, then 1 indented
// four, then ] at two, then } at column zero.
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
