/*
 * Tests the JSON parser, the typed readers built on it and the writers, pinning each error message
 * together with its line and column. parse yields a Value tree with kinds and source positions.
 * read_document runs a reader over a whole text, and read_record maps either an object or a
 * positional array onto a struct through a table of fields. The tests show that reading stops at
 * the first fault in document order, that nesting beyond 128 levels is refused, and that whatever
 * quote writes parses back to its input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "quvar/format/json.hpp"

namespace quvar::format::json {
namespace {

// Returns the marker "<parsed>" on success so that a case expecting failure shows plainly when
// parsing succeeds instead.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  if (r.ok()) return "<parsed>";
  return r.error().message();
}

TEST(JsonParse, SyntaxErrorsNameWhatAndWhere) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A leading byte order mark is refused as the start of a value. A high surrogate escape must be
  // followed by a low one, and raw bytes forming a surrogate are refused as well.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{a:1}", "key must be a string at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                   "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"'a'", "expected value at line 1 column 1"},
      {"{\n  \"a\": 1\n  \"b\": 2\n}", "expected `,` or `}` at line 3 column 3"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}\n\n  {}", "trailing characters at line 3 column 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.message) << c.text;
  }
}

// Form feed is not JSON whitespace, so after "{}" it is reported as trailing characters at column
// 3.
TEST(JsonParse, WhitespaceAroundTheValueIsAccepted) {
  EXPECT_TRUE(parse(" \t\r\n{} \t\r\n").ok());
  EXPECT_EQ(parse_error("{}\f"), "trailing characters at line 1 column 3");
}

TEST(JsonParse, StringsDecodeEveryEscape) {
  auto v = parse(R"("q\" b\\ s\/ \b\f\n\r\t \u0041\u00e9\u2713 \ud83d\ude00 \u0000")");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->string_value(), std::string("q\" b\\ s/ \b\f\n\r\t A\xc3\xa9\xe2\x9c\x93 "
                                           "\xf0\x9f\x98\x80 ") +
                                   std::string(1, '\0'));
  // Raw UTF-8 inside a string passes through unchanged.
  auto raw = parse("\"Zo\xc3\xab \xf0\x9f\x98\x80\"");
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->string_value(), "Zo\xc3\xab \xf0\x9f\x98\x80");
}

// The integer kind is chosen by range: 0 up to 2^64-1 is Unsigned, and negatives down to INT64_MIN
// are Negative. One step past either end becomes Float, as do "-0" and any fraction or exponent,
// even "257.0" and "1e2". "1e-400" underflows to 0.0 instead of being refused, unlike "1e400".
TEST(JsonParse, NumbersKeepTheirKind) {
  using K = Value::Kind;
  struct Case {
    const char* text;
    K kind;
  };
  const Case cases[] = {
      {"0", K::Unsigned},
      {"18446744073709551615", K::Unsigned},
      {"18446744073709551616", K::Float},
      {"-1", K::Negative},
      {"-9223372036854775808", K::Negative},
      {"-9223372036854775809", K::Float},
      {"-0", K::Float},
      {"257.0", K::Float},
      {"1e2", K::Float},
      {"1e-400", K::Float},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->unsigned_value(), 18446744073709551615u);
  EXPECT_EQ(parse("-9223372036854775808")->negative_value(), INT64_MIN);
  EXPECT_EQ(parse("1e-400")->float_value(), 0.0);
}

// Emits depth openers followed by depth closers, so nested(2, "[", "]") gives "[[]]".
std::string nested(int depth, const std::string& open, const std::string& close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// n levels of objects: {"a":{"a":...{}...}}
std::string nested_objects(int n) {
  std::string s;
  // The loops start at 1 so that the innermost "{}" counts as a level: n = 2 gives {"a":{}}.
  for (int i = 1; i < n; ++i) s += "{\"a\":";
  s += "{}";
  for (int i = 1; i < n; ++i) s += "}";
  return s;
}

// 128 levels are allowed. The 129th '[' sits at column 129 and is refused there. For objects each
// outer level takes the five characters {"a":, so the 129th opening brace is at column 128 * 5 + 1
// = 641.
TEST(JsonParse, NestingDeeperThan128LevelsIsRefused) {
  EXPECT_TRUE(parse(nested(128, "[", "]")).ok());
  EXPECT_EQ(parse_error(nested(129, "[", "]")), "recursion limit exceeded at line 1 column 129");
  EXPECT_TRUE(parse(nested_objects(128)).ok());
  EXPECT_EQ(parse_error(nested_objects(129)), "recursion limit exceeded at line 1 column 641");
}

TEST(JsonParse, PositionsOfValuesAndKeys) {
  auto v = parse("{\n  \"ab\": \"xyz\",\n  \"n\": [1, 2]\n}");
  ASSERT_TRUE(v.ok());
  const Member& first = v->members()[0];
  EXPECT_EQ(first.key_end, (Position{2, 6}));
  EXPECT_EQ(first.value.begin(), (Position{2, 9}));
  EXPECT_EQ(first.value.end(), (Position{2, 13}));
  EXPECT_EQ(v->end(), (Position{4, 1}));
}

// A scalar that is refused is reported at its last character ("65536" at column 5, "-1" at column
// 2), while a sequence or map is reported at its first. Floats are described with a fraction, so
// 1e3 shows as 1000.0 and -0 as -0.0.
TEST(JsonReaders, RefusalsDescribeTheValueFound) {
  using Check = std::function<std::string(std::string_view)>;
  auto msg = [](auto r) { return r.ok() ? std::string("<ok>") : r.error().message(); };
  // whole turns a reader into a Check that runs read_document over the full text. It deduces the
  // target type from the value_type of the Result the reader returns.
  auto whole = [&](auto read) -> Check {
    return [=](std::string_view text) {
      using T = typename decltype(read(std::declval<Reader&>()))::value_type;
      return msg(read_document<T>(text, read));
    };
  };
  const Check u8 = whole(read_u8);
  const Check u16 = whole(read_u16);
  const Check u32 = whole(read_u32);
  const Check str = whole(read_string);
  const Check boolean = whole(read_bool);
  const Check list = whole(read_string_list);
  struct Case {
    const char* text;
    const Check* reader;
    const char* message;
  };
  const Case cases[] = {
      {"65535", &u16, "<ok>"},
      {"65536", &u16, "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"-1", &u16, "invalid value: integer `-1`, expected u16 at line 1 column 2"},
      {"257.0", &u16, "invalid type: floating point `257.0`, expected u16 at line 1 column 5"},
      {"1e3", &u16, "invalid type: floating point `1000.0`, expected u16 at line 1 column 3"},
      {"-0", &u16, "invalid type: floating point `-0.0`, expected u16 at line 1 column 2"},
      {"\"257\"", &u16, "invalid type: string \"257\", expected u16 at line 1 column 5"},
      {"256", &u8, "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"4294967296", &u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"null", &str, "invalid type: null, expected a string at line 1 column 4"},
      {"1", &str, "invalid type: integer `1`, expected a string at line 1 column 1"},
      {"true", &str, "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"[\"a\"]", &str, "invalid type: sequence, expected a string at line 1 column 1"},
      {"{}", &str, "invalid type: map, expected a string at line 1 column 1"},
      {"\"true\"", &boolean, "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {"\"sign\"", &list, "invalid type: string \"sign\", expected a sequence at line 1 column 6"},
      {"[\"sign\", 4]", &list, "invalid type: integer `4`, expected a string at line 1 column 10"},
      {"[]", &list, "<ok>"},
  };
  // The text is first confirmed to parse, so each expected message comes from the reader and not
  // from a syntax error.
  for (const Case& c : cases) {
    ASSERT_TRUE(parse(c.text).ok()) << c.text;
    EXPECT_EQ((*c.reader)(c.text), c.message) << c.text;
  }
  // Texts are described with their escapes, whatever they hold.
  EXPECT_EQ(describe(*parse(R"("a\"b\n")")), "string \"a\\\"b\\n\"");
}

// A small record with one member of each kind that matters.
struct Rec {
  std::string name;
  std::uint8_t count = 0;
  std::optional<std::string> note;
  bool flag = false;
};

// The field table is static and built once. Each entry binds a member name to a Rec member and to
// the reader for its type, and marks it as required or optional.
Result<Rec, JsonError> read_rec(std::string_view text) {
  static const std::vector<Field<Rec>> fields = {
      required("name", &Rec::name, read_string),
      required("count", &Rec::count, read_u8),
      optional("note", &Rec::note, read_string),
      required("flag", &Rec::flag, read_bool),
  };
  // "struct Rec" is the name that refusals use, as in "expected struct Rec with 4 elements".
  return read_document<Rec>(text, [](Reader& r) {
    return read_record<Rec>(r, "struct Rec", fields);
  });
}

// Object members may come in any order. Unknown members, including "Name" which differs only in
// case, are skipped even when nested. A null note reads as nullopt. The array form assigns
// elements by position in field order.
TEST(JsonRecords, ObjectAndArrayFormsRead) {
  struct Case {
    const char* text;
    const char* name;
    int count;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {R"({"name":"a","count":1,"note":"n","flag":true})", "a", 1, "n"},
      {R"({"flag":true,"note":"n","count":1,"name":"a"})", "a", 1, "n"},
      {R"({"name":"a","count":2,"flag":false})", "a", 2, std::nullopt},
      {R"({"name":"a","count":2,"note":null,"flag":false})", "a", 2, std::nullopt},
      {R"({"Name":1,"name":"a","x":{"y":[1,{"z":null}]},"count":3,"flag":true})", "a", 3,
       std::nullopt},
      {R"(["a", 4, "n", true])", "a", 4, "n"},
      {R"(["a", 4, null, true])", "a", 4, std::nullopt},
      {" \n [\"a\", 4, null, true] \r\n\t", "a", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = read_rec(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->count, c.count);
    EXPECT_EQ(r->note, c.note) << c.text;
  }
}

// A duplicate is reported at the closing quote of the repeated key: the second "name" ends at
// column 28. This holds even for the optional note when both values are null. A missing field is
// reported at the closing brace. The array form needs exactly four elements: a fifth is reported
// as trailing characters at its own column (22), and a short array is reported at its closing
// bracket.
TEST(JsonRecords, RefusalsAndTheirMessages) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"name":"a","count":1,"name":"a","flag":true})",
       "duplicate field `name` at line 1 column 28"},
      {R"({"note":null,"name":"a","count":1,"note":null,"flag":true})",
       "duplicate field `note` at line 1 column 40"},
      {R"({"count":1})", "missing field `name` at line 1 column 11"},
      {R"({"name":"a","count":1})", "missing field `flag` at line 1 column 22"},
      {R"({"name":null,"count":1,"flag":true})",
       "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"a","count":300,"flag":true})",
       "invalid value: integer `300`, expected u8 at line 1 column 23"},
      // The first fault in document order wins over a later missing member.
      {R"({"count":"1"})", "invalid type: string \"1\", expected u8 at line 1 column 12"},
      {R"(["a", 1, null])", "invalid length 3, expected struct Rec with 4 elements at line 1 "
                            "column 14"},
      {R"([])", "invalid length 0, expected struct Rec with 4 elements at line 1 column 2"},
      {R"(["a", 1, null, true, 5])", "trailing characters at line 1 column 22"},
      {R"(["a", "1", null])", "invalid type: string \"1\", expected u8 at line 1 column 9"},
      {R"("a")", "invalid type: string \"a\", expected struct Rec at line 1 column 3"},
      {R"(7)", "invalid type: integer `7`, expected struct Rec at line 1 column 1"},
      {R"(null)", "invalid type: null, expected struct Rec at line 1 column 4"},
      // A reading error of the value is reported before what follows it.
      {R"({"count":1} {)", "missing field `name` at line 1 column 11"},
      {R"({"name":"a","count":1,"flag":true} x)", "trailing characters at line 1 column 36"},
      {R"({"name":"a","count":1,"flag":true}{})", "trailing characters at line 1 column 35"},
  };
  for (const Case& c : cases) {
    auto r = read_rec(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

// Reading stops at the first fault in document order: a later syntax error, a later nesting
// past the limit or a value cut off by the end of the text is never reached.
TEST(JsonRecords, TheFirstFaultInDocumentOrderWins) {
  // Each text breaks in two places, and the expected message is always the earlier one. A bad
  // "flag" is reported before the 129-level nesting that follows it, and "count" 300 is reported
  // before the cut-off "tru".
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"name":5,"count":)", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","count":300,"flag":tru)",
       "invalid value: integer `300`, expected u8 at line 1 column 23"},
      {R"({"name":"a","name":"b" oops)", "duplicate field `name` at line 1 column 18"},
      {R"({"note":null,"note")", "duplicate field `note` at line 1 column 19"},
      {R"({"name":"a","count":1,"flag":true,"x":[1,}" )",
       "expected value at line 1 column 42"},
      {R"({"name":[1,2)", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"count":1,"flag":"yes","x":)" + nested(129, "[", "]") + "}",
       "invalid type: string \"yes\", expected a boolean at line 1 column 23"},
      {R"(["a", 1, null, true, 5)", "trailing characters at line 1 column 22"},
      {R"(["a", 1, null, true x])", "trailing characters at line 1 column 21"},
      {R"(["a", 1, null, true,])", "trailing comma at line 1 column 21"},
      {R"(["a", 1, null, true,)", "trailing characters at line 1 column 20"},
      {R"(["a", 1, null)", "EOF while parsing a list at line 1 column 13"},
      {R"(["a", 1, "n" true])", "expected `,` or `]` at line 1 column 14"},
      {R"(["a", "1", null, true, {)", "invalid type: string \"1\", expected u8 at line 1 column 9"},
      {R"({"name":"a","count":1,"flag":true,})", "trailing comma at line 1 column 35"},
      {R"({"name":"a","count":1 "flag":true})", "expected `,` or `}` at line 1 column 23"},
      {R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {R"({"name":"a","count":1,"flag":true)", "EOF while parsing an object at line 1 column 33"},
      {R"({"name":"a","count":1,"note":nul})", "expected ident at line 1 column 33"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"(tru)", "EOF while parsing a value at line 1 column 3"},
      {R"(x)", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto r = read_rec(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

// The record's own object counts as one level. Under "x", 128 more arrays make 129 levels and
// exceed the limit, while 127 stay within it.
TEST(JsonRecords, DeepUnknownMembersCountTowardsTheLimit) {
  std::string deep = R"({"name":"a","count":1,"flag":true,"x":)" + nested(128, "[", "]") + "}";
  auto r = read_rec(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "recursion limit exceeded");
  std::string ok = R"({"name":"a","count":1,"flag":true,"x":)" + nested(127, "[", "]") + "}";
  EXPECT_TRUE(read_rec(ok).ok());
}

// Members are written in insertion order, not sorted. The pretty form indents by two spaces per
// level and writes empty containers as [] and {} on one line. The compact form has no spaces at
// all.
TEST(JsonWrite, PrettyLayout) {
  Value inner = Value::object();
  inner.add("k", Value::unsigned_integer(7));
  inner.add("list", Value::array().push(Value::string("a")).push(Value::boolean(false)));
  Value v = Value::object();
  v.add("s", Value::string("x"));
  v.add("empty_list", Value::array());
  v.add("empty_object", Value::object());
  v.add("inner", std::move(inner));
  v.add("neg", Value::negative_integer(-3));
  v.add("null", Value::null());
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"s\": \"x\",\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"inner\": {\n"
            "    \"k\": 7,\n"
            "    \"list\": [\n"
            "      \"a\",\n"
            "      false\n"
            "    ]\n"
            "  },\n"
            "  \"neg\": -3,\n"
            "  \"null\": null\n"
            "}");
  EXPECT_EQ(write_compact(v),
            R"({"s":"x","empty_list":[],"empty_object":{},"inner":{"k":7,"list":["a",false]},)"
            R"("neg":-3,"null":null})");
}

TEST(JsonWrite, EscapesExactlyTheListedCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x0b\x1f", 4), "\"\\u0000\\u0001\\u000b\\u001f\""},
      {"a/b \x7f \xc3\xa9 \xe2\x80\xa8", "\"a/b \x7f \xc3\xa9 \xe2\x80\xa8\""},
  };
  // The second loop checks that each written form parses back to the original text.
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.out);
  // Whatever is written reads back unchanged.
  for (const Case& c : cases) EXPECT_EQ(parse(c.out)->string_value(), c.in);
}

}  // namespace
}  // namespace quvar::format::json
