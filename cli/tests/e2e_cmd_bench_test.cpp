// bench through the built program. Timings vary; only the report's shape is checked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/quvar_fixture.hpp"

namespace quvar::testing {
namespace {

using Json = nlohmann::json;

// The row labels in the order the table and the JSON array list them; the last one is the Argon2id
// entry that the zero-iteration test treats apart.
const std::vector<std::string> kOperations = {
    "KEM keygen",
    "KEM encapsulate",
    "KEM decapsulate",
    "Sig keygen",
    "Sign (1 KiB)",
    "Verify (1 KiB)",
    "AES-256-GCM enc (1 MiB)",
    "AES-256-GCM dec (1 MiB)",
    "Argon2id (default params)",
};

// The exact first bytes of the text report: escape sequences around the title, the suite name in
// upper case, the iteration count, then a blank line.
std::string heading(const std::string& suite, int n) {
  return "\x1b[33m\x1b[1mQuvAr Benchmark \xe2\x80\x94 " + suite + " (" + std::to_string(n) +
         " iterations)\x1b[0m\x1b[39m\n\n";
}

struct TableRow {
  std::string label, value;
};

// The data rows of the boxed table: "│ label ┆ value │".
std::vector<TableRow> table_rows(const std::string& text) {
  // Both groups are lazy, so the label stops at the spaces before the dotted separator and the
  // value drops its trailing padding; static so the pattern is compiled once.
  static const std::regex row("│ (.*?) +┆ (.*?) *│");
  std::vector<TableRow> rows;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator();
       ++it) {
    // The header row labelled "Field" is not data and is skipped.
    if ((*it)[1] == "Field") continue;
    rows.push_back({(*it)[1], (*it)[2]});
  }
  return rows;
}

using BenchTest = QuvarTest;

TEST_F(BenchTest, TableHasNineRowsOfAverageAndRate) {
  // Two iterations keep the run short; rfind at 0 makes the heading the very start of stdout.
  const RunResult r = run({"bench", "--iterations", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind(heading("PQ5", 2), 0), 0u) << r.out;
  const auto rows = table_rows(r.out);
  ASSERT_EQ(rows.size(), kOperations.size()) << r.out;
  // "{:8.2} ms avg   {:10.1} ops/sec": fixed widths, right-aligned.
  static const std::regex value(R"( *\d+\.\d\d ms avg    *\d+\.\d ops/sec)");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(kOperations[i]);
    EXPECT_EQ(rows[i].label, kOperations[i]);
    EXPECT_TRUE(std::regex_match(rows[i].value, value)) << rows[i].value;
    // " ms avg   " is 10 characters, so the text before it is the average field and must be at
    // least 8 wide.
    const std::size_t ms = rows[i].value.find(" ms avg   ");
    EXPECT_GE(ms, 8u);
    // After the 10-character unit text and minus the 8 characters of " ops/sec", what remains is
    // the rate field, which must be at least 10 wide.
    EXPECT_GE(rows[i].value.size() - ms - 10 - 8, 10u);
  }
}

// With zero iterations the first eight rows time nothing, yet the Argon2id row still reports a
// nonzero time.
TEST_F(BenchTest, ZeroIterationsTimeNothingButTheSingleArgon2idWrap) {
  RunResult r = run({"bench", "--iterations", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = table_rows(r.out);
  ASSERT_EQ(rows.size(), 9u) << r.out;
  // i + 1 < size stops before the last row, which is checked apart below.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    EXPECT_EQ(rows[i].value, "    0.00 ms avg          0.0 ops/sec") << kOperations[i];
  EXPECT_NE(rows[8].value, "    0.00 ms avg          0.0 ops/sec");

  // With --quiet the heading is left out, so all of stdout must parse as one JSON array.
  r = run({"bench", "--iterations", "0", "--json", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Json results = Json::parse(r.out);
  ASSERT_TRUE(results.is_array());
  ASSERT_EQ(results.size(), 9u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const Json& o = results[i];
    SCOPED_TRACE(kOperations[i]);
    std::vector<std::string> keys;
    // nlohmann::json iterates object keys in sorted order, so this compares the exact set of keys
    // each entry has.
    for (const auto& [k, v] : o.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"avg_us", "iterations", "operation", "ops_per_sec",
                                              "total_ms"}));
    EXPECT_EQ(o["operation"], kOperations[i]);
    EXPECT_TRUE(o["avg_us"].is_number_float());
    EXPECT_TRUE(o["ops_per_sec"].is_number_float());
    EXPECT_TRUE(o["total_ms"].is_number_unsigned());
    // The first eight entries report 0 iterations and zero rates; the Argon2id entry reports 1
    // iteration with positive values.
    if (i < 8) {
      EXPECT_EQ(o["iterations"], 0);
      EXPECT_EQ(o["avg_us"], 0.0);
      EXPECT_EQ(o["ops_per_sec"], 0.0);
    } else {
      EXPECT_EQ(o["iterations"], 1);
      EXPECT_GT(o["avg_us"].get<double>(), 0.0);
      EXPECT_GT(o["ops_per_sec"].get<double>(), 0.0);
    }
  }
  // Numbers with a fraction are written with one.
  EXPECT_NE(r.out.find("\"avg_us\": 0.0,"), std::string::npos);
}

TEST_F(BenchTest, HeadingNamesTheBenchSuiteAndPrecedesJsonUnlessQuiet) {
  // The configuration's default suite is not the bench's.
  write_file(quvar_home() / "config.toml", "[defaults]\nsuite = \"pq3\"\n");
  struct Case {
    std::vector<std::string> args;
    std::string suite;
  };
  // --suite works before or after "bench", is given in lower case and shows in upper case, and
  // --json works in either position.
  const std::vector<Case> cases = {
      {{"bench", "--iterations", "0", "--json"}, "PQ5"},
      {{"--json", "bench", "--iterations", "0", "--suite", "pq3"}, "PQ3"},
      {{"--suite", "pq5-slh", "bench", "--iterations", "0", "--json"}, "PQ5-SLH"},
      {{"bench", "--suite", "mte-pq5", "--iterations", "0", "--json"}, "MTE-PQ5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    const RunResult r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = heading(c.suite, 0);
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    // With --json but no --quiet the heading comes first and the rest is the 9-entry array.
    EXPECT_EQ(Json::parse(r.out.substr(head.size())).size(), 9u);
  }
}

// An unknown provider, the mock provider without its opt-in, or a configuration that fails to load
// each end the run with status 1 before any heading reaches stdout.
TEST_F(BenchTest, ARunContextFailureEndsBeforeTheHeading) {
  write_file(tmp() / "bad.toml", "not = [toml");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--provider", "nonsense", "bench", "--iterations", "0"}, "unknown provider: 'nonsense'"},
      {{"bench", "--provider", "mock", "--iterations", "0"},
       "mock provider requested but --insecure-allow-mock was not set"},
      {{"--config", "bad.toml", "bench"}, "failed to load config from bad.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
  }
}

}  // namespace
}  // namespace quvar::testing
