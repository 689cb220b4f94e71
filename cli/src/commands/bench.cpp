// bench: its own --suite defaults to pq5 and thereby also fixes the global suite.
#include <utility>

#include "families.hpp"
#include "quvar/cli/suite_arg.hpp"

namespace quvar::cli {

Command detail::bench_command() {
  return std::move(
      Command("bench")
          .group("BenchArgs")
          .arg(suite_option("suite").default_value("pq5").help("Suite to benchmark"))
          .arg(Arg::flag("json").help("Output JSON"))
          .arg(Arg::option("iterations").u32().default_value("10").help(
              "Number of iterations per operation")));
}

Result<BenchArgs, ParseError> bench_args_from_matches(Matches& m) {
  BenchArgs a;
  QUVAR_TRY(a.suite, require_suite_arg(m, "suite"));
  QUVAR_TRY(a.json, m.require_flag("json"));
  QUVAR_TRY(a.iterations, m.require_u32("iterations"));
  return a;
}

}  // namespace quvar::cli
