/*
 * Tests how `build_run_context` turns a parsed `Cli` into a run context: the suite and provider
 * chosen from option, configuration or fallback, the switches copied, the home option exported,
 * and config load errors reported. Each test points `QUVAR_HOME` at a `TempDir` through
 * `ScopedEnv`, so the `config.toml` it writes there is the file that gets loaded. The last test
 * checks the wording of `error_provider_unavailable` on its own.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "quvar/cli/dispatch.hpp"
#include "quvar/cli/run_context.hpp"
#include "support/temp_dir.hpp"

namespace quvar::cli {
namespace {

using quvar::testing::ScopedEnv;
using quvar::testing::TempDir;

// Creates missing parent folders first. `ASSERT_NE` in a void helper returns only from the helper,
// so the calling test goes on after a failed open.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// An unknown or empty configured name falls back to PQ5 without an error. `config.defaults.suite`
// keeps the raw text even when the option wins: for {Pq3, "mte-pq5"} the suite is PQ3 and the
// field still reads "mte-pq5".
TEST(RunContext, SuiteFromOptionElseConfigurationElsePq5) {
  TempDir dir;
  ScopedEnv home("QUVAR_HOME", dir.path().string());
  struct Case {
    std::optional<SuiteArg> option;
    std::string configured;
    crypto::SuiteId expected;
  } cases[] = {
      {std::nullopt, "mte-pq5", crypto::SuiteId::MtePq5},
      {std::nullopt, "pq3", crypto::SuiteId::PQ3},
      {std::nullopt, "no-such-suite", crypto::SuiteId::PQ5},
      {std::nullopt, "", crypto::SuiteId::PQ5},
      {SuiteArg::Pq5Slh, "pq3", crypto::SuiteId::PQ5Slh},
      {SuiteArg::Pq3, "mte-pq5", crypto::SuiteId::PQ3},
  };
  for (const auto& c : cases) {
    // Rewritten on each pass, so each case loads only its own configuration.
    write(dir / "config.toml", "[defaults]\nsuite = \"" + c.configured + "\"\n");
    Cli cli;
    cli.suite = c.option;
    auto ctx = build_run_context(cli);
    ASSERT_TRUE(ctx.ok()) << ctx.error().message;
    EXPECT_EQ(ctx->suite_id, c.expected) << c.configured;
    ASSERT_NE(ctx->provider, nullptr);
    EXPECT_EQ(ctx->provider->provider_name(), "liboqs");
    EXPECT_EQ(ctx->config.defaults.suite, c.configured);
  }
}

// "auto" reads the file's setting, which is compared case-sensitively ("Auto" fails) and may not
// be empty. An explicit option never consults the file, so "liboqs" over "mock" succeeds. Mock is
// refused without `--insecure-allow-mock` whichever side names it.
TEST(RunContext, ProviderSettingAutoDefersToTheConfiguration) {
  TempDir dir;
  ScopedEnv home("QUVAR_HOME", dir.path().string());
  struct Case {
    std::string option, configured;
    std::optional<std::string> error;  // none: the provider is selected
  } cases[] = {
      {"auto", "auto", std::nullopt},
      {"auto", "liboqs", std::nullopt},
      {"auto", "mock", "mock provider requested but --insecure-allow-mock was not set"},
      {"auto", "Auto", "unknown provider: 'Auto'"},
      {"auto", "", "unknown provider: ''"},
      {"liboqs", "mock", std::nullopt},  // an explicit setting never reads the file's
      {"mock", "liboqs", "mock provider requested but --insecure-allow-mock was not set"},
  };
  for (const auto& c : cases) {
    write(dir / "config.toml", "[defaults]\nprovider = \"" + c.configured + "\"\n");
    Cli cli;
    cli.provider = c.option;
    auto ctx = build_run_context(cli);
    if (c.error) {
      ASSERT_FALSE(ctx.ok()) << c.option << "/" << c.configured;
      EXPECT_EQ(ctx.error().message, *c.error);
    } else {
      ASSERT_TRUE(ctx.ok()) << c.option << "/" << c.configured << ": " << ctx.error().message;
      ASSERT_NE(ctx->provider, nullptr);
    }
  }
}

TEST(RunContext, CopiesTheSwitches) {
  TempDir dir;
  ScopedEnv home("QUVAR_HOME", dir.path().string());
  Cli cli;
  // The chained assignment sets all seven switches, and the second context checks that a default
  // `Cli` leaves every one off.
  cli.json = cli.quiet = cli.verbose = cli.debug = cli.force = cli.yes = cli.no_progress = true;
  auto ctx = build_run_context(cli);
  ASSERT_TRUE(ctx.ok());
  EXPECT_TRUE(ctx->json && ctx->quiet && ctx->verbose && ctx->debug && ctx->force && ctx->yes &&
              ctx->no_progress);
  Cli plain;
  auto off = build_run_context(plain);
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->json || off->quiet || off->verbose || off->debug || off->force || off->yes ||
               off->no_progress);
}

// `--home` replaces the `QUVAR_HOME` already set to "/somewhere/else" before the config is parsed.
// `config_path()` then follows the new value even though loading failed.
TEST(RunContext, HomeOptionStaysInTheEnvironmentEvenWhenALaterStepFails) {
  TempDir dir;
  ScopedEnv home("QUVAR_HOME", "/somewhere/else");
  write(dir / "h/config.toml", "not toml at all [");
  Cli cli;
  cli.home = dir / "h";
  auto ctx = build_run_context(cli);
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error().message, "failed to load QuvAr config");
  EXPECT_EQ(std::string(::getenv("QUVAR_HOME")), (dir / "h").string());
  EXPECT_EQ(config::config_path(), dir / "h/config.toml");
}

// The lone 0xff byte is shown as U+FFFD, which is the UTF-8 bytes EF BF BD.
TEST(RunContext, ConfigPathWithInvalidUtf8IsShownLossily) {
  TempDir dir;
  ScopedEnv home("QUVAR_HOME", dir.path().string());
  write(dir / "bad\xff.toml", "[[[");
  Cli cli;
  cli.config = dir / "bad\xff.toml";
  auto ctx = build_run_context(cli);
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(ctx.error().message, "failed to load config from " + dir.path().string() + "/bad\xef\xbf\xbd.toml");
}

// Two prefixes stack: the outer "PQC provider unavailable: " wraps the inner error's rendering,
// which already begins "provider unavailable: ".
TEST(ProviderUnavailable, WrapsTheProviderErrorText) {
  const auto inner = crypto::CryptoError::provider_unavailable(
      "No PQC provider available. Install liboqs or compile with the provider-oqs feature.");
  EXPECT_EQ(error_provider_unavailable(inner).message,
            "PQC provider unavailable: provider unavailable: No PQC provider available. Install "
            "liboqs or compile with the provider-oqs feature.");
}

}  // namespace
}  // namespace quvar::cli
