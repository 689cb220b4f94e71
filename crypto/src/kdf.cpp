/*
 * Key derivation and authenticated encryption on top of OpenSSL. hkdf_sha256 runs HKDF
 * extract-and-expand with HmacSha256, and derive_container_keys calls it three times with
 * different labels. aead_encrypt and aead_decrypt do one-shot AES-256-GCM with the tag appended to
 * the ciphertext. AeadStream does the same work in pieces: create it with encryptor or decryptor,
 * call update any number of times, then end with the matching finish_encrypt or finish_decrypt.
 * Both paths share gcm_context and feed EVP in chunks of at most 2^30 bytes.
 */
#include "quvar/crypto/kdf.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

namespace quvar::crypto {
namespace {

constexpr std::size_t kHashLen = 32;
// HKDF's counter is one byte, so the output is at most 255 blocks of 32 bytes, 8160 bytes.
constexpr std::size_t kHkdfMaxLen = 255 * kHashLen;
// EVP takes int lengths; feed large inputs in pieces.
constexpr std::size_t kEvpChunk = std::size_t{1} << 30;

// An OpenSSL failure here means the library itself is broken (allocation, missing
// algorithm); there is no meaningful way to carry on with a key we could not compute.
[[noreturn]] void openssl_broken() {
  std::abort();
}

// One deleter type for all three OpenSSL handle kinds; overload resolution picks the matching free
// function.
struct MacDeleter {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Fetches the HMAC algorithm once per object and builds a fresh context on each compute call, so
// one instance can produce several independent MACs.
class HmacSha256 {
 public:
  HmacSha256() : mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
    if (!mac_) openssl_broken();
  }

  // out receives 32 bytes.
  void compute(ByteView key, std::initializer_list<ByteView> parts, std::uint8_t* out) {
    // The parts are MACed as one concatenated message; empty parts are skipped since they add
    // nothing.
    std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(EVP_MAC_CTX_new(mac_.get()));
    if (!ctx) openssl_broken();
    // A writable array because OSSL_PARAM_construct_utf8_string takes a non-const pointer; the
    // length 0 lets OpenSSL measure the string.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    // A zero-length key is the same HMAC key as a block of zeros; EVP wants a non-null pointer.
    static const std::uint8_t kZero[kHashLen] = {};
    const std::uint8_t* k = key.empty() ? kZero : key.data();
    if (EVP_MAC_init(ctx.get(), k, key.size(), params) != 1) openssl_broken();
    for (ByteView p : parts) {
      if (!p.empty() && EVP_MAC_update(ctx.get(), p.data(), p.size()) != 1) openssl_broken();
    }
    std::size_t len = 0;
    // The output is capped at kHashLen and must come back exactly that long.
    if (EVP_MAC_final(ctx.get(), out, &len, kHashLen) != 1 || len != kHashLen) openssl_broken();
  }

 private:
  std::unique_ptr<EVP_MAC, MacDeleter> mac_;
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, MacDeleter>;

// With a null output buffer, EVP_CipherUpdate takes the bytes as additional authenticated data; it
// must run before any message bytes are fed.
bool feed_aad(EVP_CIPHER_CTX* ctx, ByteView aad) {
  for (std::size_t off = 0; off < aad.size(); off += kEvpChunk) {
    int n = static_cast<int>(std::min(kEvpChunk, aad.size() - off));
    int outl = 0;
    if (EVP_CipherUpdate(ctx, nullptr, &outl, aad.data() + off, n) != 1) return false;
  }
  return true;
}

// GCM works as a stream, so each chunk must come back the same length it went in; input and output
// may share the buffer.
bool crypt_in_place(EVP_CIPHER_CTX* ctx, std::uint8_t* data, std::size_t len) {
  for (std::size_t off = 0; off < len; off += kEvpChunk) {
    int n = static_cast<int>(std::min(kEvpChunk, len - off));
    int outl = 0;
    if (EVP_CipherUpdate(ctx, data + off, &outl, data + off, n) != 1 || outl != n) return false;
  }
  return true;
}

// The cipher is selected first, then the IV length is set to the nonce size, and only then are the
// key and nonce loaded, since the IV length must be known before the IV is given. Any failure
// yields a null context.
CipherCtx gcm_context(const std::uint8_t* key, const AeadNonce& nonce, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int enc = encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nonce.data(), enc) != 1)
    return nullptr;
  return ctx;
}

// Every decryption failure maps to the one authentication_failed error, so a caller cannot tell a
// broken context from a wrong tag.
CryptoError stream_error(bool encrypt) {
  return encrypt ? CryptoError::crypto("AES-256-GCM encryption failed")
                 : CryptoError::authentication_failed();
}

}  // namespace

// total counts the bytes passed to update so far, so the per-nonce limit holds across calls;
// encrypt decides which finish call is allowed.
struct AeadStream::Impl {
  CipherCtx ctx;
  bool encrypt = true;
  std::uint64_t total = 0;
};

// The special members are defined here, where Impl is complete, since unique_ptr<Impl> needs the
// full type to destroy it.
AeadStream::AeadStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AeadStream::AeadStream(AeadStream&&) noexcept = default;
AeadStream& AeadStream::operator=(AeadStream&&) noexcept = default;
AeadStream::~AeadStream() = default;

namespace {

// Setup shared by both directions: it builds the GCM context and feeds the whole AAD up front, so
// update only ever sees message bytes.
Result<std::unique_ptr<AeadStream::Impl>, CryptoError> start(const std::uint8_t* key,
                                                             const AeadNonce& nonce, ByteView aad,
                                                             bool encrypt) {
  auto impl = std::make_unique<AeadStream::Impl>();
  impl->encrypt = encrypt;
  impl->ctx = gcm_context(key, nonce, encrypt);
  if (!impl->ctx || !feed_aad(impl->ctx.get(), aad)) return Err{stream_error(encrypt)};
  return impl;
}

}  // namespace

Result<AeadStream, CryptoError> AeadStream::encryptor(const SecretArray<32>& key,
                                                      const AeadNonce& nonce, ByteView aad) {
  QUVAR_TRY(std::unique_ptr<Impl> impl, start(key.data(), nonce, aad, true));
  return AeadStream(std::move(impl));
}

Result<AeadStream, CryptoError> AeadStream::decryptor(const SecretArray<32>& key,
                                                      const AeadNonce& nonce, ByteView aad) {
  QUVAR_TRY(std::unique_ptr<Impl> impl, start(key.data(), nonce, aad, false));
  return AeadStream(std::move(impl));
}

Result<void, CryptoError> AeadStream::update(const std::uint8_t* in, std::uint8_t* out,
                                             std::size_t n) {
  // GCM's 32-bit block counter runs out after 2^36 - 32 bytes under one nonce.
  if (n > kAeadMaxPlaintext - impl_->total) return Err{stream_error(impl_->encrypt)};
  // The check above is written as a subtraction so that total + n cannot overflow. total never
  // exceeds kAeadMaxPlaintext, so the subtraction cannot wrap either.
  impl_->total += n;
  for (std::size_t off = 0; off < n; off += kEvpChunk) {
    const int len = static_cast<int>(std::min(kEvpChunk, n - off));
    int outl = 0;
    // On a decryptor these output bytes are not yet authenticated until finish_decrypt returns
    // success.
    if (EVP_CipherUpdate(impl_->ctx.get(), out + off, &outl, in + off, len) != 1 || outl != len)
      return Err{stream_error(impl_->encrypt)};
  }
  return {};
}

// Refuses a decryptor; EVP_CipherFinal_ex must run before the tag can be read.
Result<std::array<std::uint8_t, kAeadTagLen>, CryptoError> AeadStream::finish_encrypt() {
  std::array<std::uint8_t, kAeadTagLen> tag{};
  std::uint8_t none[16];  // GCM's final step writes no data
  int outl = 0;
  if (!impl_->encrypt || EVP_CipherFinal_ex(impl_->ctx.get(), none, &outl) != 1 ||
      EVP_CIPHER_CTX_ctrl(impl_->ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAeadTagLen),
                          tag.data()) != 1)
    return Err{stream_error(true)};
  return tag;
}

Result<void, CryptoError> AeadStream::finish_decrypt(ByteView tag) {
  // Allowed on a decryptor only, and the tag must be exactly kAeadTagLen bytes; the copy gives
  // EVP_CIPHER_CTX_ctrl a writable buffer.
  if (impl_->encrypt || tag.size() != kAeadTagLen) return Err{stream_error(false)};
  std::array<std::uint8_t, kAeadTagLen> expected{};
  std::copy(tag.begin(), tag.end(), expected.begin());
  std::uint8_t none[16];
  // The expected tag is set before the final call, which then fails on a mismatch.
  int outl = 0;
  // OpenSSL compares the tag in constant time.
  if (EVP_CIPHER_CTX_ctrl(impl_->ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAeadTagLen),
                          expected.data()) != 1 ||
      EVP_CipherFinal_ex(impl_->ctx.get(), none, &outl) != 1)
    return Err{stream_error(false)};
  return {};
}

namespace {

// The output is the ciphertext followed by the tag: an n-byte plaintext gives an n + kAeadTagLen
// buffer, with the tag written at offset n.
Result<Bytes, CryptoError> encrypt_impl(const std::uint8_t* key, const AeadNonce& nonce,
                                        ByteView plaintext, ByteView aad) {
  auto failed = [] { return Err{CryptoError::crypto("AES-256-GCM encryption failed")}; };
  // GCM's 32-bit block counter runs out after 2^36 - 32 bytes under one nonce.
  if (plaintext.size() > kAeadMaxPlaintext) return failed();
  CipherCtx ctx = gcm_context(key, nonce, true);
  if (!ctx) return failed();
  Bytes out(plaintext.size() + kAeadTagLen);
  std::uint8_t none[16];  // GCM's final step writes no data
  int outl = 0;
  // ok short-circuits the loop and the final step, so the first failure skips every later EVP
  // call.
  bool ok = feed_aad(ctx.get(), aad);
  // Straight from the plaintext into the output: no intermediate copy.
  for (std::size_t off = 0; ok && off < plaintext.size(); off += kEvpChunk) {
    const int n = static_cast<int>(std::min(kEvpChunk, plaintext.size() - off));
    ok = EVP_CipherUpdate(ctx.get(), out.data() + off, &outl, plaintext.data() + off, n) == 1 &&
         outl == n;
  }
  if (!ok || EVP_CipherFinal_ex(ctx.get(), none, &outl) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAeadTagLen),
                          out.data() + plaintext.size()) != 1) {
    return failed();
  }
  return out;
}

Result<Bytes, CryptoError> decrypt_impl(const std::uint8_t* key, const AeadNonce& nonce,
                                        ByteView input, ByteView aad) {
  auto failed = [] { return Err{CryptoError::authentication_failed()}; };
  // Anything shorter than a tag cannot be valid. An input of exactly the tag length is an empty
  // plaintext, and the crypt loop then does not run.
  if (input.size() < kAeadTagLen) return failed();
  const std::size_t ct_len = input.size() - kAeadTagLen;
  if (ct_len > kAeadMaxPlaintext) return failed();
  CipherCtx ctx = gcm_context(key, nonce, false);
  if (!ctx) return failed();

  // The buffer holds unauthenticated plaintext until the final call has checked the tag
  // (OpenSSL compares it in constant time); on any failure it is wiped, never returned.
  Bytes out(input.begin(), input.end() - kAeadTagLen);
  // The last kAeadTagLen bytes are the tag; the rest is ciphertext, decrypted in place in out.
  Bytes tag(input.end() - kAeadTagLen, input.end());
  std::uint8_t none[16];  // GCM's final step writes no data
  int outl = 0;
  bool ok = feed_aad(ctx.get(), aad) && crypt_in_place(ctx.get(), out.data(), ct_len) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAeadTagLen),
                                tag.data()) == 1 &&
            EVP_CipherFinal_ex(ctx.get(), none, &outl) == 1;
  if (!ok) {
    wipe_container(out);
    return failed();
  }
  return out;
}

}  // namespace

// Extract computes PRK = HMAC(salt, ikm), with an absent salt replaced by 32 zero bytes; an empty
// salt gives the same PRK, since HMAC pads keys with zeros. Expand computes T(i) = HMAC(PRK,
// T(i-1) | info | i), starting from an empty T(0).
SecretBytes hkdf_sha256(ByteView ikm, std::optional<ByteView> salt, ByteView info,
                        std::size_t length) {
  // Callers ask for at most 512 bytes; anything beyond the RFC limit is a programming error.
  if (length > kHkdfMaxLen) std::abort();
  HmacSha256 hmac;
  static const std::uint8_t kZeroSalt[kHashLen] = {};
  ByteView s = salt ? *salt : ByteView(kZeroSalt, kHashLen);

  SecretArray<kHashLen> prk;
  hmac.compute(s, {ikm}, prk.data());

  // A length of 0 returns an empty buffer, because the loop body never runs.
  SecretBytes okm(length);
  SecretArray<kHashLen> t;
  std::size_t t_len = 0;
  // For length 40 the loop runs twice: T(1) fills bytes 0 to 31, and the first 8 bytes of T(2)
  // fill bytes 32 to 39. The length cap keeps i at 255 or below, so the counter byte never wraps.
  for (std::size_t done = 0, i = 1; done < length; ++i) {
    const std::uint8_t counter = static_cast<std::uint8_t>(i);
    hmac.compute(prk, {ByteView(t.data(), t_len), info, ByteView(&counter, 1)}, t.data());
    t_len = kHashLen;
    const std::size_t n = std::min(kHashLen, length - done);
    std::copy_n(t.data(), n, okm.data() + done);
    done += n;
  }
  return okm;
}

// All three keys come from the same secret and salt, told apart only by the HKDF info label;
// changing a label changes that key for every container.
ContainerKeys derive_container_keys(ByteView shared_secret, ByteView salt) {
  ContainerKeys keys;
  struct Slot {
    const char* label;
    SecretArray<32>* key;
  } slots[] = {
      {"quvar-v1-enc", &keys.enc_key},
      {"quvar-v1-hdr", &keys.hdr_key},
      {"quvar-v1-sigctx", &keys.sigctx_key},
  };
  for (const auto& slot : slots) {
    SecretBytes k = hkdf_sha256(shared_secret, salt, as_bytes(slot.label), 32);
    std::copy_n(k.data(), 32, slot.key->data());
  }
  return keys;
}

// Both key types forward the raw 32-byte key to the same implementation.
Result<Bytes, CryptoError> aead_encrypt(const AeadKey& key, const AeadNonce& nonce,
                                        ByteView plaintext, ByteView aad) {
  return encrypt_impl(key.data(), nonce, plaintext, aad);
}

Result<Bytes, CryptoError> aead_decrypt(const AeadKey& key, const AeadNonce& nonce,
                                        ByteView ciphertext_and_tag, ByteView aad) {
  return decrypt_impl(key.data(), nonce, ciphertext_and_tag, aad);
}

Result<Bytes, CryptoError> aead_encrypt(const SecretArray<32>& key, const AeadNonce& nonce,
                                        ByteView plaintext, ByteView aad) {
  return encrypt_impl(key.data(), nonce, plaintext, aad);
}

Result<Bytes, CryptoError> aead_decrypt(const SecretArray<32>& key, const AeadNonce& nonce,
                                        ByteView ciphertext_and_tag, ByteView aad) {
  return decrypt_impl(key.data(), nonce, ciphertext_and_tag, aad);
}

}  // namespace quvar::crypto
