/*
 * Builds known-answer text records and drives KEM and signature objects through them. Printout
 * appends "name = value" lines, with uppercase hex for bytes and decimal for sizes, and separates
 * records by a blank line; record and record_count split the text back on blank lines. Each driver
 * installs a CtrDrbg as the random source and draws a 48-byte seed per record from it. It then
 * re-seeds the generator with that seed for the algorithm's own draws and restores the saved state
 * afterwards, so the next seed continues the first stream. The first failed operation or mismatch
 * ends the run, keeping the text produced so far with an error message.
 */
#include "kat_printout.hpp"

#include <openssl/evp.h>

#include <vector>

#include "kat_drbg.hpp"

namespace quvar::pq::kat {

void Printout::begin_record() {
  // The separator goes before every record but the first, so the text never ends in a blank line.
  if (started_) text_ += '\n';
  started_ = true;
}

void Printout::field(std::string_view name, std::span<const std::uint8_t> value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text_.append(name);
  text_ += " = ";
  // An empty value prints as 00 rather than as nothing.
  if (value.empty()) text_ += "00";
  for (std::uint8_t b : value) {
    text_ += kDigits[b >> 4];
    text_ += kDigits[b & 15];
  }
  text_ += '\n';
}

void Printout::field(std::string_view name, std::size_t value) {
  text_.append(name);
  text_ += " = ";
  text_ += std::to_string(value);
  text_ += '\n';
}

std::string record(std::string_view printout, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t sep = printout.find("\n\n", start);
    if (sep == std::string_view::npos) return {};
    start = sep + 2;
  }
  // An index past the last separator, or a start at the end of the text, gives an empty record.
  if (start >= printout.size()) return {};
  const std::size_t end = printout.find("\n\n", start);
  // The record runs up to and including the first newline of the separator, so it keeps its
  // trailing newline; the last record runs to the end of the text.
  return std::string(printout.substr(start, end == std::string_view::npos ? end : end - start + 1));
}

std::size_t record_count(std::string_view printout) {
  if (printout.empty()) return 0;
  // A non-empty printout has one more record than separators.
  std::size_t n = 1;
  for (std::size_t p = printout.find("\n\n"); p != std::string_view::npos;
       p = printout.find("\n\n", p + 2)) {
    ++n;
  }
  return n;
}

std::string sha256_hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  // Lowercase digits, unlike the uppercase ones that field writes.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kDigits[md[i] >> 4];
    out += kDigits[md[i] & 15];
  }
  return out;
}

KatRun kem_printout(const Kem& kem, std::size_t records) {
  KatRun run;
  Printout out;
  const auto entropy = kat_entropy();
  CtrDrbg drbg(entropy.data());
  ScopedRandomSource guard(drbg);
  std::vector<std::uint8_t> pk(kem.length_public_key), sk(kem.length_secret_key),
      ct(kem.length_ciphertext), ss(kem.length_shared_secret), ss2(kem.length_shared_secret);
  for (std::size_t count = 0; count < records; ++count) {
    std::uint8_t seed[48];
    // The seed comes straight from the generator, not through random_bytes, so it belongs to the
    // outer stream.
    drbg.randombytes(seed, sizeof seed);
    out.begin_record();
    out.field("count", count);
    out.field("seed", seed);
    // Saved after the seed draw, so restoring it below makes the next seed follow this one as if
    // the inner draws had not happened.
    const CtrDrbg::State outer = drbg.save();
    // Re-seeding makes keypair and encaps, which draw through the installed source, depend only on
    // this record's seed.
    drbg.init(seed);
    if (kem.keypair(pk.data(), sk.data()) != kSuccess) {
      run.error = "keypair failed at count " + std::to_string(count);
      break;
    }
    out.field("pk", pk);
    out.field("sk", sk);
    if (kem.encaps(ct.data(), ss.data(), pk.data()) != kSuccess) {
      run.error = "encaps failed at count " + std::to_string(count);
      break;
    }
    out.field("ct", ct);
    out.field("ss", ss);
    if (kem.decaps(ss2.data(), ct.data(), sk.data()) != kSuccess) {
      run.error = "decaps failed at count " + std::to_string(count);
      break;
    }
    // Decapsulation must reproduce the encapsulated secret; a difference is reported even though
    // every call succeeded.
    if (ss2 != ss) {
      run.error = "decapsulated secret differs at count " + std::to_string(count);
      break;
    }
    drbg.restore(outer);
  }
  run.text = out.text();
  return run;
}

KatRun sig_printout(const Sig& sig, std::size_t records) {
  KatRun run;
  Printout out;
  const auto entropy = kat_entropy();
  CtrDrbg drbg(entropy.data());
  ScopedRandomSource guard(drbg);
  std::vector<std::uint8_t> pk(sig.length_public_key), sk(sig.length_secret_key);
  for (std::size_t count = 0; count < records; ++count) {
    std::uint8_t seed[48];
    drbg.randombytes(seed, sizeof seed);
    // Message lengths grow in steps of 33: 33 bytes for count 0 and 3300 for count 99.
    const std::size_t mlen = 33 * (count + 1);
    std::vector<std::uint8_t> msg(mlen);
    // The message is drawn from the outer stream after the seed and before the state is saved, so
    // it is independent of the inner draws.
    drbg.randombytes(msg.data(), mlen);
    out.begin_record();
    out.field("count", count);
    out.field("seed", seed);
    out.field("mlen", mlen);
    out.field("msg", msg);
    const CtrDrbg::State outer = drbg.save();
    drbg.init(seed);
    if (sig.keypair(pk.data(), sk.data()) != kSuccess) {
      run.error = "keypair failed at count " + std::to_string(count);
      break;
    }
    out.field("pk", pk);
    out.field("sk", sk);
    // Room for the largest signature plus the message. After signing, the message is copied behind
    // the siglen signature bytes and the vector is trimmed to siglen + mlen.
    std::vector<std::uint8_t> sm(sig.length_signature + mlen);
    std::size_t siglen = 0;
    // A reported length above length_signature counts as a sign failure, since the message copy
    // below would then run past sm.
    if (sig.sign(sm.data(), &siglen, msg.data(), mlen, sk.data()) != kSuccess ||
        siglen > sig.length_signature) {
      run.error = "sign failed at count " + std::to_string(count);
      break;
    }
    std::copy(msg.begin(), msg.end(), sm.begin() + static_cast<std::ptrdiff_t>(siglen));
    sm.resize(siglen + mlen);
    out.field("smlen", sm.size());
    out.field("sm", sm);
    // Verification gets the bare signature, the first siglen bytes of sm, with the message passed
    // separately.
    if (sig.verify(msg.data(), mlen, sm.data(), siglen, pk.data()) != kSuccess) {
      run.error = "verify failed at count " + std::to_string(count);
      break;
    }
    drbg.restore(outer);
  }
  run.text = out.text();
  return run;
}

}  // namespace quvar::pq::kat
