#pragma once
// SHA3-256 through OpenSSL, for the container's digests and certificate fingerprints.
#include <openssl/evp.h>

#include <cstdlib>
#include <initializer_list>

#include "quvar/common/bytes.hpp"
#include "quvar/format/mte_envelope.hpp"

namespace quvar::format::detail {

// SHA3-256 of the concatenation of the parts.
inline Digest32 sha3_256(std::initializer_list<ByteView> parts) {
  Digest32 out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha3_256(), nullptr) == 1;
  for (ByteView p : parts) {
    ok = ok && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
  }
  unsigned int len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_MD_CTX_free(ctx);
  // A digest that cannot be computed would silently produce containers that never open and
  // certificates that never verify.
  if (!ok) std::abort();
  return out;
}

inline Digest32 sha3_256(ByteView data) { return sha3_256({data}); }

}  // namespace quvar::format::detail
