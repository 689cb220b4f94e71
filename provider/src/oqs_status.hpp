#pragma once
// How a status of the post-quantum layer becomes an error.
#include "quvar/crypto/error.hpp"

namespace quvar::provider {

// For a non-zero status: -1 is the layer's own general error, anything else a failure of an
// external library (the random source or OpenSSL).
crypto::CryptoError oqs_status_error(int status);

}  // namespace quvar::provider
