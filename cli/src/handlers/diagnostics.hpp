#pragma once
// doctor, self-test and bench with their provider passed in, so that a provider that cannot be
// selected, or one whose operations fail, can be tried without changing the machine.
#include <memory>

#include "handlers.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/provider/provider.hpp"

namespace quvar::cli {

// Selects a fresh provider, as provider::select_provider does.
using ProviderSelector =
    Result<std::unique_ptr<provider::CryptoProvider>, crypto::CryptoError> (*)();

// The doctor's rows and summary; the exit status (0, or 1 when a critical check failed).
int run_doctor_checks(ProviderSelector select);
// The self-test's rows and summary; the exit status (0, or 1 when any check failed).
int run_self_test_checks(ProviderSelector select);
// The bench measurements on `provider`, printed as a table or, with `json`, a JSON array;
// the heading unless `quiet`.
CommandResult run_bench(const BenchArgs& args, const provider::CryptoProvider& provider, bool json,
                        bool quiet);

}  // namespace quvar::cli
