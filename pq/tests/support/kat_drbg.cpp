/*
 * Implements the known-answer AES-256 CTR generator with OpenSSL. The state is a 32-byte key, a
 * 16-byte V and a call counter. init seeds the state, and randombytes fills output from encrypted
 * V values, then re-keys through update. Also provides the set_random_source adapter, an
 * always-failing source and the fixed entropy.
 */
#include "kat_drbg.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "quvar/common/secret.hpp"

namespace quvar::pq::kat {
namespace {

bool aes256_ecb(const std::uint8_t key[32], const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks) {
  // Padding is off and input is whole 16-byte blocks, so the encrypted length must equal the input
  // length; anything else is a failure.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) return false;
  int len = 0;
  if (EVP_EncryptUpdate(ctx.get(), out, &len, in, static_cast<int>(blocks * 16)) != 1) {
    return false;
  }
  return static_cast<std::size_t>(len) == blocks * 16;
}

// Big-endian increment of V: the last byte goes up first, and the carry continues only while a
// byte wraps to 0.
void increment(std::array<std::uint8_t, 16>& v) {
  for (int i = 15; i >= 0; --i) {
    if (++v[static_cast<std::size_t>(i)] != 0) break;
  }
}

}  // namespace

CtrDrbg::~CtrDrbg() { secure_wipe(&state_, sizeof state_); }

bool CtrDrbg::update(const std::uint8_t* data) {
  std::uint8_t counters[48];
  std::uint8_t out[48];
  // Three encrypted counters give 48 bytes, XORed with data when given. The first 32 bytes become
  // the new key and the last 16 the new V.
  for (int i = 0; i < 3; ++i) {
    increment(state_.v);
    std::memcpy(counters + 16 * i, state_.v.data(), 16);
  }
  const bool ok = aes256_ecb(state_.key.data(), counters, out, 3);
  if (ok) {
    if (data != nullptr) {
      for (int i = 0; i < 48; ++i) out[i] ^= data[i];
    }
    std::memcpy(state_.key.data(), out, 32);
    std::memcpy(state_.v.data(), out + 32, 16);
  }
  secure_wipe(out, sizeof out);
  return ok;
}

void CtrDrbg::init(const std::uint8_t* entropy, const std::uint8_t* personalization) {
  std::uint8_t seed[48];
  std::memcpy(seed, entropy, 48);
  if (personalization != nullptr) {
    for (int i = 0; i < 48; ++i) seed[i] ^= personalization[i];
  }
  state_.key.fill(0);
  state_.v.fill(0);
  update(seed);
  state_.counter = 1;
  secure_wipe(seed, sizeof seed);
}

bool CtrDrbg::randombytes(std::uint8_t* out, std::size_t n) {
  // Whole blocks are generated and the excess dropped: n = 20 uses 2 blocks, or 32 bytes, of which
  // 20 are copied.
  const std::size_t blocks = (n + 15) / 16;
  std::vector<std::uint8_t> counters(blocks * 16);
  std::vector<std::uint8_t> stream(blocks * 16);
  for (std::size_t b = 0; b < blocks; ++b) {
    increment(state_.v);
    std::memcpy(counters.data() + 16 * b, state_.v.data(), 16);
  }
  bool ok = blocks == 0 || aes256_ecb(state_.key.data(), counters.data(), stream.data(), blocks);
  if (ok && n > 0) std::memcpy(out, stream.data(), n);
  wipe_container(stream);
  // update runs even when encryption failed, so every call re-keys; the result is false if either
  // step failed.
  ok = update(nullptr) && ok;
  ++state_.counter;
  return ok;
}

bool CtrDrbg::source(void* context, std::uint8_t* out, std::size_t n) {
  return static_cast<CtrDrbg*>(context)->randombytes(out, n);
}

bool failing_source(void*, std::uint8_t* out, std::size_t n) {
  if (n > 0) std::memset(out, 0xA5, n);
  return false;
}

std::array<std::uint8_t, 48> kat_entropy() {
  std::array<std::uint8_t, 48> e{};
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<std::uint8_t>(i);
  return e;
}

}  // namespace quvar::pq::kat
