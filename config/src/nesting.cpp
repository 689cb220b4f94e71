#include "nesting.hpp"

#include <vector>

namespace quvar::config {
namespace {

bool is_bare_key_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u == '-' || u >= 0x80;
}

// Bytes of numbers, booleans, dates and times (and of anything the reader will refuse).
bool is_scalar_byte(char c) {
  return std::string_view(" \t\r\n,[]{}#\"'").find(c) == std::string_view::npos;
}

// The scan follows the reader's grammar closely enough that it sees every key, array and table
// where the reader would; wherever the text is malformed it only has to make progress, since
// the reader stops at the first fault.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  std::optional<std::size_t> run() {
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;  // the reader skips one byte-order mark
    std::size_t table_depth = 0;  // depth of the table that top-level keys go into
    std::size_t depth = 0;        // depth of the value about to be read
    State state = State::Statement;

    while (!at_end()) {
      switch (state) {
        case State::Statement: {
          skip_space(true);
          if (at_end()) break;
          const std::size_t start = i_;
          if (peek() == '[') {
            const bool array_of_tables = peek(1) == '[';
            i_ += array_of_tables ? 2 : 1;
            // The tables of an array of tables sit one level below the array.
            table_depth = key_path() + (array_of_tables ? 1 : 0);
            if (table_depth > kMaxNesting) return start;
            skip_blanks();
            for (int n = array_of_tables ? 2 : 1; n > 0 && peek() == ']'; --n) ++i_;
            break;
          }
          const std::size_t segments = key_path();
          if (segments == 0) {
            ++i_;
            break;
          }
          depth = table_depth + segments;
          if (depth > kMaxNesting) return start;
          skip_blanks();
          if (peek() == '=') ++i_;
          state = State::Value;
          break;
        }

        case State::Value: {
          skip_blanks();
          if (depth > kMaxNesting) return i_;
          const char c = peek();
          if (c == '[') {
            ++i_;
            stack_.push_back({Frame::Array, depth + 1});
            state = State::ElementOrEnd;
            break;
          }
          if (c == '{') {
            ++i_;
            stack_.push_back({Frame::InlineTable, depth});
            state = State::KeyOrEnd;
            break;
          }
          if (c == '"' || c == '\'') {
            skip_string();
          } else {
            while (!at_end() && is_scalar_byte(peek())) ++i_;
          }
          state = State::AfterValue;
          break;
        }

        case State::ElementOrEnd: {
          skip_space(true);
          if (peek() == ']') {
            ++i_;
            stack_.pop_back();
            state = State::AfterValue;
          } else if (!at_end()) {
            depth = stack_.back().depth;
            state = State::Value;
          }
          break;
        }

        case State::KeyOrEnd: {
          // Line breaks and comments do not belong in an inline table; the reader says so.
          skip_space(true);
          if (peek() == '}') {
            ++i_;
            stack_.pop_back();
            state = State::AfterValue;
            break;
          }
          const std::size_t start = i_;
          const std::size_t segments = key_path();
          if (segments == 0) {
            if (!at_end()) ++i_;
            break;
          }
          depth = stack_.back().depth + segments;
          if (depth > kMaxNesting) return start;
          skip_blanks();
          if (peek() == '=') ++i_;
          state = State::Value;
          break;
        }

        case State::AfterValue: {
          if (stack_.empty()) {
            skip_blanks();
            state = State::Statement;
            break;
          }
          skip_space(true);
          if (at_end()) break;
          const char c = peek();
          const Frame& top = stack_.back();
          if (c == ',') {
            ++i_;
            state = top.kind == Frame::Array ? State::ElementOrEnd : State::KeyOrEnd;
          } else if (c == (top.kind == Frame::Array ? ']' : '}')) {
            ++i_;
            stack_.pop_back();
          } else if (top.kind == Frame::InlineTable) {
            state = State::KeyOrEnd;
          } else if (c == '[' || c == '{' || c == '"' || c == '\'' || is_scalar_byte(c)) {
            // A second value without a comma (or a time after a date and a space).
            depth = top.depth;
            state = State::Value;
          } else {
            ++i_;
          }
          break;
        }
      }
    }
    return std::nullopt;
  }

 private:
  enum class State { Statement, Value, ElementOrEnd, KeyOrEnd, AfterValue };
  struct Frame {
    enum Kind { Array, InlineTable } kind;
    std::size_t depth;  // of the array's elements, or of the inline table itself
  };

  bool at_end() const { return i_ >= t_.size(); }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < t_.size() ? t_[i_ + ahead] : '\0'; }

  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\r')) ++i_;
  }

  // Blanks, and with `lines` also line breaks and comments.
  void skip_space(bool lines) {
    for (;;) {
      skip_blanks();
      if (!lines || at_end()) return;
      if (peek() == '\n') {
        ++i_;
      } else if (peek() == '#') {
        while (!at_end() && peek() != '\n') ++i_;
      } else {
        return;
      }
    }
  }

  // At a quotation mark: past the string it opens (basic, literal, or either multi-line).
  void skip_string() {
    const char q = peek();
    const bool escapes = q == '"';
    if (peek(1) == q && peek(2) == q) {
      i_ += 3;
      while (!at_end()) {
        if (escapes && peek() == '\\') {
          i_ += 2;
        } else if (peek() == q && peek(1) == q && peek(2) == q) {
          // Up to two quotation marks before the closing three belong to the text.
          while (peek() == q) ++i_;
          return;
        } else {
          ++i_;
        }
      }
      return;
    }
    ++i_;
    while (!at_end() && peek() != '\n') {
      const char c = peek();
      if (escapes && c == '\\') {
        i_ += 2;
        continue;
      }
      ++i_;
      if (c == q) return;
    }
  }

  // Past a key of bare and quoted segments joined by dots; the number of segments.
  std::size_t key_path() {
    std::size_t segments = 0;
    for (;;) {
      skip_blanks();
      const char c = peek();
      if (c == '"' || c == '\'') {
        skip_string();
      } else if (!at_end() && is_bare_key_byte(c)) {
        while (!at_end() && is_bare_key_byte(peek())) ++i_;
      } else {
        return segments;
      }
      ++segments;
      skip_blanks();
      if (peek() != '.') return segments;
      ++i_;
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::vector<Frame> stack_;
};

TextPosition position_of(std::string_view text, std::size_t offset) {
  TextPosition pos;
  const std::size_t bom = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (std::size_t i = bom; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++pos.column;
    }
  }
  return pos;
}

}  // namespace

std::optional<TextPosition> find_too_deep(std::string_view text) {
  const std::optional<std::size_t> offset = Scanner(text).run();
  if (!offset) return std::nullopt;
  return position_of(text, *offset);
}

}  // namespace quvar::config
