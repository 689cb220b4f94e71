// Regenerates the full 100-record known-answer printouts of Dilithium3 and Dilithium5 through
// the algorithm objects and compares them with the published digests and records.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include "kat_data.hpp"
#include "kat_printout.hpp"
#include "path_scope.hpp"
#include "quvar/pq/oqs.hpp"

namespace quvar::pq {
namespace {

using kat::read_data;

// One parameter set: the name sig_new looks up, and the key and signature sizes its object must
// report.
struct KatCase {
  const char* name;
  std::size_t pk, sk, sig;
};

void PrintTo(const KatCase& c, std::ostream* os) { *os << c.name; }

// Every algorithm on every path.
class DilithiumKat
    : public ::testing::TestWithParam<std::tuple<KatCase, testing_paths::Path>> {};

TEST_P(DilithiumKat, FullPrintoutMatchesPublishedDigestAndRecords) {
  const KatCase& c = std::get<0>(GetParam());
  QUVAR_SKIP_UNLESS_PATH_RUNS(std::get<1>(GetParam()));
  // The path guard is built only after the skip check, and it stays in force for the sig_new and
  // printout below.
  const testing_paths::ScopedPath path(std::get<1>(GetParam()));
  Sig* sig = sig_new(c.name);
  ASSERT_NE(sig, nullptr);
  EXPECT_STREQ(sig->method_name, c.name);
  EXPECT_EQ(sig->length_public_key, c.pk);
  EXPECT_EQ(sig->length_secret_key, c.sk);
  EXPECT_EQ(sig->length_signature, c.sig);
  const kat::KatRun run = kat::sig_printout(*sig, 100);
  // The object is freed before any assertion on the run, so an ASSERT that returns early cannot
  // leak it.
  sig_free(sig);
  ASSERT_EQ(run.error, "");

  const auto want = kat::read_digests("dilithium-kats-sha256.txt");
  ASSERT_EQ(kat::record_count(run.text), 100u);
  // The first and last records are compared byte for byte with stored files, so a mismatch names
  // the record. The two digests cover record 0 alone and the whole printout.
  EXPECT_EQ(kat::record(run.text, 0), read_data(std::string(c.name) + ".first.rsp"));
  EXPECT_EQ(kat::record(run.text, 99), read_data(std::string(c.name) + ".last.rsp"));
  EXPECT_EQ(kat::sha256_hex(kat::record(run.text, 0)), want.at(std::string(c.name) + ".single"));
  EXPECT_EQ(kat::sha256_hex(run.text), want.at(c.name));
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, DilithiumKat,
    ::testing::Combine(::testing::Values(KatCase{"Dilithium3", 1952, 4000, 3293},
                                         KatCase{"Dilithium5", 2592, 4864, 4595}),
                       ::testing::ValuesIn(testing_paths::kPaths)),
    [](const auto& info) {
      // Test names join the algorithm and the path name with an underscore, such as Dilithium3_
      // followed by the path.
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace quvar::pq
