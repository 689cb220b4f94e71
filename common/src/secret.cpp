/*
 * Keeps secret bytes in owned buffers that are overwritten with OPENSSL_cleanse before release.
 * take copies a container into a secret and then wipes the source.
 */
#include "quvar/common/secret.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace quvar {

void secure_wipe(void* p, std::size_t n) noexcept {
  // A null pointer or a zero length does nothing.
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

// A zero-length secret holds no allocation; otherwise the buffer starts zeroed.
SecretBytes::SecretBytes(std::size_t n) : p_(n ? new std::uint8_t[n]() : nullptr), n_(n) {}

SecretBytes::SecretBytes(ByteView src) : SecretBytes(src.size()) {
  if (n_) std::memcpy(p_.get(), src.data(), n_);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& o) noexcept {
  if (this != &o) {
    // The old contents are cleansed before the new buffer is adopted, and the source is left
    // empty.
    wipe();
    p_ = std::move(o.p_);
    n_ = o.n_;
    o.n_ = 0;
  }
  return *this;
}

SecretBytes SecretBytes::take(Bytes& src) {
  SecretBytes s{ByteView(src)};
  wipe_container(src);
  return s;
}

void SecretBytes::wipe() noexcept {
  secure_wipe(p_.get(), n_);
  p_.reset();
  n_ = 0;
}

void SecretBytes::truncate(std::size_t n) noexcept {
  if (n >= n_) return;
  // Only the cut tail is cleansed and the allocation keeps its size. Asking for n at or above the
  // current size does nothing, so a secret never grows.
  secure_wipe(p_.get() + n, n_ - n);
  n_ = n;
}

bool ct_equal(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  // Different sizes return false at once; otherwise CRYPTO_memcmp reads every byte, wherever the
  // bytes differ.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretString SecretString::take(std::string& text) {
  SecretString s{std::string_view(text)};
  wipe_container(text);
  return s;
}

}  // namespace quvar
