#pragma once
// The τ datum of a request, unlocked into its decoding seed.
#include <optional>
#include <string>
#include <string_view>

#include "answer.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/format/tau_file.hpp"

namespace quvar::playground {

struct UnlockedTauDatum {
  SecretArray<32> decoding_seed;
  format::QTauFile record;
};

// "tau_json" read, its secret unwrapped under `passphrase` and its seed decoded; the errors are
// the routes' own texts, `missing` when the text is absent or blank.
Result<UnlockedTauDatum, std::string> unlock_request_tau(const std::optional<std::string>& tau_json,
                                                         ByteView passphrase,
                                                         std::string_view missing);

std::string_view trim_space(std::string_view s);

}  // namespace quvar::playground
