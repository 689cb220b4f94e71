#pragma once
// The post-quantum algorithm layer: algorithm objects created by name, with their length
// fields and operations returning a status (0 success, -1 error, other values a failure of an
// external library). Algorithms: "Kyber768", "Kyber1024", "Dilithium3", "Dilithium5".
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quvar::pq {

inline constexpr int kSuccess = 0;
inline constexpr int kError = -1;
// A failure of the random source or of an OpenSSL call.
inline constexpr int kExternalLibError = 50;

struct Kem {
  const char* method_name;
  std::size_t length_public_key;
  std::size_t length_secret_key;
  std::size_t length_ciphertext;
  std::size_t length_shared_secret;
  int (*keypair)(std::uint8_t* public_key, std::uint8_t* secret_key);
  int (*encaps)(std::uint8_t* ciphertext, std::uint8_t* shared_secret,
                const std::uint8_t* public_key);
  int (*decaps)(std::uint8_t* shared_secret, const std::uint8_t* ciphertext,
                const std::uint8_t* secret_key);
};

struct Sig {
  const char* method_name;
  std::size_t length_public_key;
  std::size_t length_secret_key;
  std::size_t length_signature;  // maximum
  int (*keypair)(std::uint8_t* public_key, std::uint8_t* secret_key);
  int (*sign)(std::uint8_t* signature, std::size_t* signature_len, const std::uint8_t* message,
              std::size_t message_len, const std::uint8_t* secret_key);
  int (*verify)(const std::uint8_t* message, std::size_t message_len,
                const std::uint8_t* signature, std::size_t signature_len,
                const std::uint8_t* public_key);
  // The same from the 64-byte message representative (see dilithium.hpp).
  int (*sign_mu)(std::uint8_t* signature, std::size_t* signature_len, const std::uint8_t* mu,
                 const std::uint8_t* secret_key);
  int (*verify_mu)(const std::uint8_t* mu, const std::uint8_t* signature,
                   std::size_t signature_len, const std::uint8_t* public_key);
};

// nullptr for an unknown name. Release with kem_free / sig_free.
Kem* kem_new(std::string_view name);
void kem_free(Kem* kem);
Sig* sig_new(std::string_view name);
void sig_free(Sig* sig);

// Every random byte the algorithms draw comes from this source: returns false on failure.
// The default is the operating-system source; tests install the known-answer generator.
using RandomSource = bool (*)(void* context, std::uint8_t* out, std::size_t n);
void set_random_source(RandomSource source, void* context);
void reset_random_source();
// Draws from the current source; false on failure (the buffer is then wiped).
bool random_bytes(std::uint8_t* out, std::size_t n);

}  // namespace quvar::pq
