/*
 * Tests for the log facility: parsing one filter directive (target, optional [span{field=regex}],
 * optional =level), building a Filter from a comma-separated list, picking the directive that
 * decides a given event, deciding colour from an environment value, and the line format written to
 * stderr once a filter is installed. The install test changes process-wide state, so it is the
 * only test here that writes events.
 */
#include <gtest/gtest.h>

#include <regex>

#include "quvar/common/log.hpp"

namespace quvar::log {
namespace {

// Parse complaints are thrown away unless the caller asks for them.
Filter filter_of(std::string_view text, std::vector<std::string>* complaints_out = nullptr) {
  std::vector<std::string> complaints;
  Filter f = Filter::parse(text, complaints);
  if (complaints_out) *complaints_out = complaints;
  return f;
}

// Level numbers: off 0, error 1, warn 2, info 3, debug 4, trace 5; names match in any case and a
// bare digit is a level. A directive with no level, or an empty one after "=", means trace (5),
// and each {field=regex} counts as one field.
TEST(LogDirective, AcceptedForms) {
  struct Case {
    const char* text;
    std::optional<std::string> target, span;
    std::size_t fields;
    std::uint8_t level;
  } cases[] = {
      {"info", {}, {}, 0, 3},
      {"TRACE", {}, {}, 0, 5},
      {"Off", {}, {}, 0, 0},
      {"2", {}, {}, 0, 2},
      {"playground", "playground", {}, 0, 5},
      {"playground::http=debug", "playground::http", {}, 0, 4},
      {"a.b-c=warn", "a.b-c", {}, 0, 2},
      {"http[conn]=info", "http", "conn", 0, 3},
      {"http[conn{peer=127\\..*}]=trace", "http", "conn", 1, 5},
      {"[{peer}]=error", {}, {}, 1, 1},
      {"[req]", {}, "req", 0, 5},
      {"t=", "t", {}, 0, 5},
  };
  for (const auto& c : cases) {
    auto d = parse_directive(c.text);
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.error();
    EXPECT_EQ(d->target, c.target) << c.text;
    EXPECT_EQ(d->span, c.span) << c.text;
    EXPECT_EQ(d->fields.size(), c.fields) << c.text;
    EXPECT_EQ(d->level, c.level) << c.text;
  }
}

// Refused: unknown level words, 6 above trace, an empty target before "=", unbalanced brackets or
// braces, a regex that does not compile, an empty field name, spaces anywhere and a second "=".
TEST(LogDirective, RefusedForms) {
  for (const char* text : {"t=loud", "t=6", "=", "t[x", "t[x{a=1]=info", "t[{a=(}]=info",
                           "t[{=1}]=info", "a b", "t]=info", "t=info=debug", " info"}) {
    auto d = parse_directive(text);
    EXPECT_FALSE(d.ok()) << text;
  }
  auto d = parse_directive("quvar=verbose");
  ASSERT_FALSE(d.ok());
  // The error text names the level word that was not understood.
  EXPECT_NE(d.error().find("verbose"), std::string::npos) << d.error();
}

// Empty pieces between commas are skipped without complaint; each bad piece gives one complaint,
// in input order, that starts with "ignoring `piece`: ".
TEST(LogFilter, BadPiecesAreReportedInOrderAndSkipped) {
  std::vector<std::string> complaints;
  Filter f = filter_of(",,t=loud,,x=info,u[=debug,", &complaints);
  ASSERT_EQ(complaints.size(), 2u);
  EXPECT_EQ(complaints[0].rfind("ignoring `t=loud`: ", 0), 0u) << complaints[0];
  EXPECT_EQ(complaints[1].rfind("ignoring `u[=debug`: ", 0), 0u) << complaints[1];
  // the one good directive replaces the default entirely
  EXPECT_TRUE(f.enabled(Level::Info, "x"));
  // Error on "other" is off: the list replaced the default, and no directive in it covers "other".
  EXPECT_FALSE(f.enabled(Level::Error, "other"));
}

// An empty list, only commas, or only bad pieces falls back to error level for every target.
TEST(LogFilter, NothingValidMeansErrorEverywhere) {
  for (const char* text : {"", ",,,", "t=loud"}) {
    Filter f = filter_of(text);
    EXPECT_TRUE(f.enabled(Level::Error, "any::target")) << text;
    EXPECT_FALSE(f.enabled(Level::Warn, "any::target")) << text;
  }
  std::vector<std::string> complaints;
  filter_of(",,,", &complaints);
  EXPECT_TRUE(complaints.empty());
}

// The longest matching target wins, and matching is by "::" path prefix, so playground::http=off
// silences even errors there while playground::routes gets trace. With no bare level in the list,
// targets outside it log nothing at all.
TEST(LogFilter, MostSpecificDirectiveDecides) {
  Filter f = filter_of("warn,playground=trace,playground::http=off");
  EXPECT_TRUE(f.enabled(Level::Warn, "other"));
  EXPECT_FALSE(f.enabled(Level::Info, "other"));
  EXPECT_TRUE(f.enabled(Level::Trace, "playground::routes"));
  EXPECT_FALSE(f.enabled(Level::Error, "playground::http"));

  Filter only = filter_of("playground::http=trace");
  EXPECT_TRUE(only.enabled(Level::Trace, "playground::http::conn"));
  EXPECT_FALSE(only.enabled(Level::Error, "format"));
}

// The span directive raises the level only while an enclosing span named conn has a peer field
// matching the regex; a remote peer or no span at all falls back to the bare "error".
TEST(LogFilter, SpanAndFieldConditions) {
  Filter f = filter_of("error,[conn{peer=127\\.0\\..*}]=debug");
  const std::vector<std::pair<std::string, std::vector<Field>>> local = {
      {"conn", {{"peer", "127.0.0.1:5000"}}}};
  const std::vector<std::pair<std::string, std::vector<Field>>> remote = {
      {"conn", {{"peer", "10.0.0.1:5000"}}}};
  EXPECT_TRUE(f.enabled(Level::Debug, "http", local));
  EXPECT_FALSE(f.enabled(Level::Debug, "http", remote));
  EXPECT_FALSE(f.enabled(Level::Debug, "http"));
  EXPECT_TRUE(f.enabled(Level::Error, "http", remote));
}

// Null, empty or non-UTF-8 values keep colour; any other value, even "0", turns it off.
TEST(LogColour, OnlyANonEmptyUnicodeNoColorTurnsItOff) {
  EXPECT_TRUE(colour_wanted(nullptr));
  EXPECT_TRUE(colour_wanted(""));
  EXPECT_TRUE(colour_wanted("\xff\xfe"));
  EXPECT_FALSE(colour_wanted("1"));
  EXPECT_FALSE(colour_wanted("0"));
  EXPECT_FALSE(colour_wanted("τ"));
}

TEST(LogFacility, WritesFilteredLinesAndKeepsTheFirstInstall) {
  ASSERT_TRUE(install(filter_of("t=info"), false));
  EXPECT_FALSE(install(Filter(), true));
  ::testing::internal::CaptureStderr();
  event(Level::Info, "t::x", "accept failed", {{"peer", "1.2.3.4"}});
  event(Level::Debug, "t::x", "hidden");
  event(Level::Error, "u", "hidden too");
  {
    Span span("conn", {{"id", "7"}});
    event(Level::Warn, "t", "in span");
  }
  {
    // What a peer sent stays on its event's line.
    Span span("conn", {{"peer", "a\rb"}});
    event(Level::Info, "t", "bad\nline", {{"path", "/\x1b[2J"}});
  }
  const std::string out = ::testing::internal::GetCapturedStderr();
  const std::regex expected(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO t::x: accept failed peer=1\\.2\\.3\\.4\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  WARN conn\\{id=7\\}: t: in span\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z  INFO conn\\{peer=a\\\\u\\{d\\}b\\}: t: "
      "bad\\\\u\\{a\\}line path=/\\\\u\\{1b\\}\\[2J\n");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

}  // namespace
}  // namespace quvar::log
