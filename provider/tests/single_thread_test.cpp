// The process never starts a thread: Argon2id runs its lanes one after another, and nothing in
// OpenSSL or the post-quantum layer spawns a worker. This binary defines pthread_create itself,
// so every attempt to start a thread, from our code or from a shared library, lands here.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "quvar/crypto/kdf.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/provider/provider.hpp"

namespace {
int g_thread_starts = 0;
}  // namespace

extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                              void*) noexcept {
  ++g_thread_starts;
  return EAGAIN;
}

namespace quvar::provider {
namespace {

class SingleThread : public ::testing::Test {
 protected:
  void SetUp() override { g_thread_starts = 0; }
};

TEST_F(SingleThread, TheCounterSeesAThreadStart) {
  EXPECT_THROW(std::thread([] {}), std::system_error);
  EXPECT_EQ(g_thread_starts, 1);
}

TEST_F(SingleThread, ArgonLanesRunOnTheCallingThread) {
  for (std::uint32_t lanes : {1u, 2u, 4u, 8u}) {
    crypto::KdfParams params;
    params.memory_cost = 64;
    params.time_cost = 1;
    params.parallelism = lanes;
    params.salt = "AAECAwQFBgcICQoLDA0ODw==";
    auto blob = crypto::wrap_secret(as_bytes("pw"), to_bytes("secret"), params);
    ASSERT_TRUE(blob.ok()) << lanes << ": " << blob.error().message();
    auto back = crypto::unwrap_secret(as_bytes("pw"), *blob, params);
    ASSERT_TRUE(back.ok()) << lanes;
    EXPECT_EQ(as_text(back->view()), "secret");
  }
  EXPECT_EQ(g_thread_starts, 0);
}

TEST_F(SingleThread, ProviderAndSymmetricOperations) {
  OqsProvider p;
  for (SuiteId suite : crypto::kAllSuites) {
    auto kem = p.kem_keypair(suite);
    ASSERT_TRUE(kem.ok());
    auto enc = p.kem_encapsulate(suite, kem->public_key);
    ASSERT_TRUE(enc.ok());
    ASSERT_TRUE(p.kem_decapsulate(suite, kem->secret_key, enc->ciphertext).ok());
    auto sig = p.sig_keypair(suite);
    ASSERT_TRUE(sig.ok());
    auto s = p.sig_sign(suite, sig->secret_key, to_bytes("m"));
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(*p.sig_verify(suite, sig->public_key, to_bytes("m"), *s));

    crypto::ContainerKeys keys = crypto::derive_container_keys(enc->shared_secret, Bytes(145));
    auto sealed = crypto::aead_encrypt(keys.enc_key, crypto::AeadNonce{}, Bytes(1 << 20), {});
    ASSERT_TRUE(sealed.ok());
    ASSERT_TRUE(crypto::aead_decrypt(keys.enc_key, crypto::AeadNonce{}, *sealed, {}).ok());
  }
  EXPECT_TRUE(select_provider().ok());
  EXPECT_EQ(g_thread_starts, 0);
}

}  // namespace
}  // namespace quvar::provider
