#pragma once
// One provider for tests that need a provider to misbehave, to count, or to stand in for the
// post-quantum algorithms: every operation goes to an inner provider unless the test replaces
// it. Without an inner provider an operation nobody replaced fails with "unused".
//
// Replacements are set before the provider is shared; they may keep state of their own (a
// flag the test flips, a counter), which must then be safe for the threads that call them.
// The streaming operations are left to the interface's defaults, which go through sig_sign and
// sig_verify and so through the replacements.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quvar/provider/provider.hpp"

namespace quvar::testing {

class TestProvider : public provider::CryptoProvider {
 public:
  using SuiteId = crypto::SuiteId;
  using CryptoError = crypto::CryptoError;
  template <class T>
  using Res = Result<T, CryptoError>;

  // Passes to `inner`, which must outlive this provider.
  explicit TestProvider(const provider::CryptoProvider& inner) : inner_(&inner) {}
  // Nothing to pass to: the replacements are the whole provider.
  TestProvider() = default;
  // The replacements may point back at the provider (a subclass's counters).
  TestProvider(const TestProvider&) = delete;
  TestProvider& operator=(const TestProvider&) = delete;

  // Replacements; each one left empty passes the call to the inner provider.
  std::optional<std::string> name;
  std::function<bool()> available;
  std::function<Res<provider::KemKeypair>(SuiteId)> kem_keypair_with;
  std::function<Res<provider::Encapsulated>(SuiteId, ByteView)> kem_encapsulate_with;
  std::function<Res<SecretBytes>(SuiteId, ByteView, ByteView)> kem_decapsulate_with;
  std::function<Res<provider::SigKeypair>(SuiteId)> sig_keypair_with;
  std::function<Res<Bytes>(SuiteId, ByteView, ByteView)> sig_sign_with;
  std::function<Res<bool>(SuiteId, ByteView, ByteView, ByteView)> sig_verify_with;

  // The provider the calls go to; only with one.
  const provider::CryptoProvider& inner() const { return *inner_; }

  std::string_view provider_name() const override {
    if (name) return *name;
    return inner_ ? inner_->provider_name() : "test";
  }
  bool is_available() const override {
    if (available) return available();
    return inner_ ? inner_->is_available() : true;
  }
  Res<provider::KemKeypair> kem_keypair(SuiteId s) const override {
    if (kem_keypair_with) return kem_keypair_with(s);
    if (!inner_) return unused();
    return inner_->kem_keypair(s);
  }
  Res<provider::Encapsulated> kem_encapsulate(SuiteId s, ByteView pk) const override {
    if (kem_encapsulate_with) return kem_encapsulate_with(s, pk);
    if (!inner_) return unused();
    return inner_->kem_encapsulate(s, pk);
  }
  Res<SecretBytes> kem_decapsulate(SuiteId s, ByteView sk, ByteView ct) const override {
    if (kem_decapsulate_with) return kem_decapsulate_with(s, sk, ct);
    if (!inner_) return unused();
    return inner_->kem_decapsulate(s, sk, ct);
  }
  Res<provider::SigKeypair> sig_keypair(SuiteId s) const override {
    if (sig_keypair_with) return sig_keypair_with(s);
    if (!inner_) return unused();
    return inner_->sig_keypair(s);
  }
  Res<Bytes> sig_sign(SuiteId s, ByteView sk, ByteView message) const override {
    if (sig_sign_with) return sig_sign_with(s, sk, message);
    if (!inner_) return unused();
    return inner_->sig_sign(s, sk, message);
  }
  Res<bool> sig_verify(SuiteId s, ByteView pk, ByteView message,
                       ByteView signature) const override {
    if (sig_verify_with) return sig_verify_with(s, pk, message, signature);
    if (!inner_) return unused();
    return inner_->sig_verify(s, pk, message, signature);
  }

 private:
  static Err<CryptoError> unused() { return Err{CryptoError::crypto("unused")}; }

  const provider::CryptoProvider* inner_ = nullptr;
};

}  // namespace quvar::testing
