// The post-quantum decoders on attacker bytes: a public key to encapsulate to, a ciphertext to
// decapsulate with a fixed secret key, and a signature and public key to verify with. The
// first byte picks the algorithm and the operation; the rest is cut or zero-padded to the sizes
// the algorithm takes. Nothing may crash or read out of bounds.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quvar/pq/oqs.hpp"

using namespace quvar;

namespace {

const char* const kKems[] = {"Kyber768", "Kyber1024"};
const char* const kSigs[] = {"Dilithium3", "Dilithium5"};

std::vector<std::uint8_t> take(const std::uint8_t*& data, std::size_t& size, std::size_t n) {
  std::vector<std::uint8_t> out(n, 0);
  const std::size_t k = std::min(n, size);
  if (k != 0) std::memcpy(out.data(), data, k);
  data += k;
  size -= k;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  ++data;
  --size;
  const bool kem = (pick & 1) == 0;
  const std::size_t alg = (pick >> 1) & 1;
  const std::size_t op = (pick >> 2) & 1;
  if (kem) {
    pq::Kem* k = pq::kem_new(kKems[alg]);
    if (k == nullptr) std::abort();
    std::vector<std::uint8_t> ss(k->length_shared_secret);
    if (op == 0) {
      auto pk = take(data, size, k->length_public_key);
      std::vector<std::uint8_t> ct(k->length_ciphertext);
      (void)k->encaps(ct.data(), ss.data(), pk.data());
    } else {
      // A secret key from the input too: decapsulation must cope with any bytes.
      auto ct = take(data, size, k->length_ciphertext);
      auto sk = take(data, size, k->length_secret_key);
      (void)k->decaps(ss.data(), ct.data(), sk.data());
    }
    pq::kem_free(k);
    return 0;
  }
  pq::Sig* s = pq::sig_new(kSigs[alg]);
  if (s == nullptr) std::abort();
  auto pk = take(data, size, s->length_public_key);
  // The signature's length is the input's own, up to the maximum, so short ones are tried too.
  const std::size_t sig_len = std::min(size, s->length_signature);
  auto sig = take(data, size, sig_len);
  const std::vector<std::uint8_t> message(data, data + size);
  (void)s->verify(message.data(), message.size(), sig.data(), sig.size(), pk.data());
  pq::sig_free(s);
  return 0;
}
