// The playground's pure parts: suite names, socket addresses, the embedded page.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quvar/playground/page.hpp"
#include "quvar/playground/playground.hpp"

namespace quvar::playground {
namespace {

// Every name outside the four known suites, including none, an empty string and unknown names,
// falls back to PQ5; case is ignored and the hyphen is optional.
TEST(SuiteIdOrDefault, KnowsTheFourSuitesInAnyCaseAndFallsBackToPq5) {
  using crypto::SuiteId;
  // " pq3" maps to PQ5, showing that surrounding whitespace is not trimmed.
  const std::vector<std::pair<std::optional<std::string>, SuiteId>> cases = {
      {std::nullopt, SuiteId::PQ5}, {"", SuiteId::PQ5},           {"pq9", SuiteId::PQ5},
      {"xyz", SuiteId::PQ5},        {"auto", SuiteId::PQ5},       {"pq3", SuiteId::PQ3},
      {"PQ5", SuiteId::PQ5},        {"mte-pq5", SuiteId::MtePq5}, {"mtepq5", SuiteId::MtePq5},
      {"Pq5-Slh", SuiteId::PQ5Slh}, {"PQ5SLH", SuiteId::PQ5Slh},  {" pq3", SuiteId::PQ5},
  };
  for (const auto& [name, expected] : cases) {
    // Prints the name, or "(none)" for nullopt, so a failing case can be identified.
    EXPECT_EQ(suite_id_or_default(name), expected) << name.value_or("(none)");
  }
}

// Canonical output compresses IPv6 zero groups, so "[0:0:0:0:0:0:0:1]:80" prints as "[::1]:80"; a
// numeric scope id is kept.
TEST(SocketAddress, ParsesOnlyNumericAddressesAndPrintsThemCanonically) {
  const std::vector<std::pair<std::string, std::string>> good = {
      {"127.0.0.1:8888", "127.0.0.1:8888"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"[::1]:8888", "[::1]:8888"},
      {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
      {"[::]:1", "[::]:1"},
      {"[fe80::1%2]:80", "[fe80::1%2]:80"},
      {"[::ffff:1.2.3.4]:9", "[::ffff:1.2.3.4]:9"},
  };
  for (const auto& [text, canonical] : good) {
    auto endpoint = parse_socket_address(text);
    ASSERT_TRUE(endpoint.ok()) << text;
    EXPECT_EQ(endpoint_text(*endpoint), canonical) << text;
  }
  // Rejects host names, leading zeros, out-of-range octets or ports, signs, whitespace,
  // unbracketed IPv6, missing ports and non-numeric scopes.
  const std::vector<std::string> bad = {
      "localhost:8888", "::1:8888",      "127.0.0.1",     "127.0.0:80",     "127.0.0.1.1:80",
      "127.0.0.256:80", "127.0.0.01:80", "1.2.3.4:65536", "1.2.3.4:-1",     "1.2.3.4:",
      "[::1]",          "[::1:80",       "::1]:80",       "[]:80",          "[::1%x]:80",
      "[::g]:80",       " 127.0.0.1:80", "127.0.0.1:80 ", "example.org:80", "1.2.3.4:+80",
  };
  for (const auto& text : bad) {
    auto endpoint = parse_socket_address(text);
    ASSERT_FALSE(endpoint.ok()) << text;
    // Every rejection carries the same error text.
    EXPECT_EQ(endpoint.error(), "invalid socket address syntax") << text;
  }
}

TEST(EmbeddedPage, HoldsTheProgramVersionInBothPlacesAndNoPlaceholder) {
  const std::string_view page = page_html();
  // The version placeholder must have been substituted at build time.
  EXPECT_EQ(page.find("@QUVAR_VERSION@"), std::string_view::npos);
  std::size_t count = 0;
  // Searching again from at + 1 counts every occurrence, overlapping ones included.
  for (std::size_t at = page.find("1.2.0"); at != std::string_view::npos;
       at = page.find("1.2.0", at + 1))
    ++count;
  EXPECT_GE(count, 2u);
  EXPECT_EQ(program_version(), "1.2.0");
  EXPECT_EQ(page.substr(0, 15), "<!DOCTYPE html>");
}

}  // namespace
}  // namespace quvar::playground
