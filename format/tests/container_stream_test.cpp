/*
 * Checks the chunked container path against the whole-buffer one. seal_in_pieces drives
 * detail::begin_seal and ContainerSealer in kChunk pieces while an optional streaming signer reads
 * the same pieces. Its output is compared byte for byte with detail::seal_container_with_nonce
 * under the same kFixedNonce. The result is read back through parse_container_source, which leaves
 * the payload in the MemorySource, and then through open_container_stream, whose callback gets
 * each plaintext piece so a streaming verifier can check the signature. Further tests cover
 * payload damage, source-parser verdicts on cut inputs and the sealer's length limits.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "container_fixture.hpp"
#include "container_internal.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/container_stream.hpp"

namespace quvar::format {
namespace {

using crypto::CryptoError;
using crypto::SuiteId;
using testing::Contents;
using testing::kFixedNonce;
using testing::Party;

// Small pieces so that every boundary case stays a few hundred bytes.
constexpr std::size_t kChunk = 64;

// Deterministic content, (i * 7 + 3) mod 256, so every size gets reproducible, non-constant bytes;
// for example, index 1 gives 10.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// The provider is selected on first use and kept in a function-local static, so key generation,
// signing and verification in every test share one instance.
const provider::CryptoProvider& real_provider() {
  static const auto p = std::move(provider::select_provider()).value();
  return *p;
}

struct SuiteCase {
  SuiteId suite;
  bool envelope;
};

const SuiteCase kSuites[] = {
    {SuiteId::PQ3, false},
    {SuiteId::PQ5, false},
    {SuiteId::PQ5Slh, false},
    {SuiteId::MtePq5, true},
};
// Sizes on both sides of the chunk boundary: empty, one byte, one short of a chunk, exactly one
// chunk and one over. The last, 193 bytes, gives three full pieces and a one-byte final piece.
const std::size_t kSizes[] = {0, 1, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 1};

// Seals through the sealer in pieces of kChunk, the signer reading the same pieces.
Bytes seal_in_pieces(const Party& party, const Contents& c, provider::MessageSigner* signer) {
  Bytes out;
  MemorySink sink(out);
  // The announced length is the full plaintext size, and kFixedNonce makes the output comparable
  // with the whole-buffer seal.
  auto begun = detail::begin_seal(party.request(c), c.plaintext.size(), signer != nullptr, sink,
                                  kFixedNonce);
  EXPECT_TRUE(begun.ok()) << begun.error().message();
  ContainerSealer sealer = std::move(begun).value();
  // Pieces are handed to the sealer as writable spans, so they are cut from this copy and
  // c.plaintext stays unchanged for later comparison. The signer reads each piece before the
  // sealer gets it.
  Bytes text = c.plaintext;
  // With an empty plaintext the loop never runs, and finish alone completes the container.
  for (std::size_t off = 0; off < text.size(); off += kChunk) {
    const std::span<std::uint8_t> piece(text.data() + off, std::min(kChunk, text.size() - off));
    if (signer) signer->update(piece);
    EXPECT_TRUE(sealer.update_in_place(piece).ok());
  }
  // The signature exists only after the last piece has been fed to the signer, so it can only be
  // handed over at finish.
  std::optional<Bytes> signature;
  if (signer) signature = std::move(signer->finish()).value();
  std::optional<ByteView> view;
  if (signature) view = ByteView(*signature);
  // finish reports the total bytes written, which must equal what reached the sink.
  auto total = sealer.finish(view);
  EXPECT_TRUE(total.ok());
  if (total.ok()) {
    EXPECT_EQ(*total, out.size());
  }
  return out;
}

TEST(ContainerStream, EveryChunkBoundaryRoundTripsAndMatchesTheWholeSealByteForByte) {
  auto keys = std::move(real_provider().sig_keypair(SuiteId::PQ5)).value();
  auto keys3 = std::move(real_provider().sig_keypair(SuiteId::PQ3)).value();
  for (const SuiteCase& sc : kSuites) {
    const auto& sig = sc.suite == SuiteId::PQ3 ? keys3 : keys;
    for (std::size_t size : kSizes) {
      for (bool with_signature : {false, true}) {
        SCOPED_TRACE(std::string(crypto::suite_display_name(sc.suite)) + " size " +
                     std::to_string(size) + (with_signature ? " signed" : " unsigned"));
        Contents c;
        c.suite = sc.suite;
        c.seed = sc.envelope;
        c.sender = with_signature;
        c.plaintext = pattern(size);

        std::unique_ptr<provider::MessageSigner> signer;
        if (with_signature) {
          signer = std::move(real_provider().sig_sign_stream(sc.suite, sig.secret_key)).value();
        }
        const Party streaming(sc.suite);
        const Bytes streamed = seal_in_pieces(streaming, c, signer.get());

        // The whole-buffer seal with the same randomness and the signature it would carry.
        const Party whole(sc.suite);
        // The streamed container is parsed first so its signature can be copied into c. The
        // whole-buffer seal then carries the identical tail and can match byte for byte.
        const ParsedContainer first = std::move(parse_container(streamed)).value();
        if (with_signature) c.signature = first.signature;
        auto sealed = detail::seal_container_with_nonce(whole.request(c), kFixedNonce);
        ASSERT_TRUE(sealed.ok()) << sealed.error().message();
        EXPECT_EQ(*sealed, streamed);

        // Opened piece by piece, the plaintext passing through the signature verifier.
        MemorySource source(streamed);
        // The source parse already yields the signature, which the verifier needs up front, but
        // leaves the payload unread in the source, hence the empty payload field.
        auto parsed = parse_container_source(source);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        EXPECT_TRUE(parsed->payload.empty());
        std::unique_ptr<provider::MessageVerifier> verifier;
        if (with_signature) {
          verifier = std::move(real_provider().sig_verify_stream(sc.suite, sig.public_key,
                                                                  *parsed->signature))
                         .value();
        }
        Bytes plain;
        MemorySink sink(plain);
        // The payload is pulled from the source in pieces of at most kChunk bytes. Each decrypted
        // piece goes to the sink and to the callback, which feeds the verifier when there is one.
        auto opened = open_container_stream(
            *parsed, streaming.open_request(sc.suite), source, sink,
            [&](ByteView piece) {
              EXPECT_LE(piece.size(), kChunk);
              if (verifier) verifier->update(piece);
            },
            kChunk);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        EXPECT_EQ(plain, c.plaintext);
        EXPECT_EQ(opened->total_size, streamed.size());
        EXPECT_EQ(opened->is_signed, with_signature);
        if (verifier) {
          EXPECT_TRUE(*verifier->finish());
        }

        // And the whole-buffer opener agrees.
        auto in_memory = open_container(first, streaming.open_request(sc.suite));
        ASSERT_TRUE(in_memory.ok());
        EXPECT_EQ(in_memory->plaintext, c.plaintext);
      }
    }
  }
}

TEST(ContainerStream, DamageAnywhereInThePayloadFailsAfterThePlaintextWasStreamed) {
  struct Damage {
    const char* name;
    // Offset from the end of the payload of the byte flipped.
    std::size_t from_end;
  };
  // With no signature or certificate the tail is empty, so the last 16 bytes are the tag. An
  // offset of 17 from the end is therefore the final ciphertext byte, and an offset of 16 is the
  // tag's first byte.
  const Damage damages[] = {{"last ciphertext byte", 17}, {"tag", 1}, {"first tag byte", 16}};
  for (const SuiteCase& sc : kSuites) {
    for (const Damage& d : damages) {
      SCOPED_TRACE(std::string(crypto::suite_display_name(sc.suite)) + ": " + d.name);
      Contents c;
      c.suite = sc.suite;
      c.seed = sc.envelope;
      // 193 bytes make four pieces, so damage near the end is found only after earlier pieces were
      // already written to the sink.
      c.plaintext = pattern(3 * kChunk + 1);
      const Party party(sc.suite);
      Bytes sealed = party.seal(c);
      sealed[sealed.size() - d.from_end] ^= 0x01;
      MemorySource source(sealed);
      auto parsed = parse_container_source(source);
      ASSERT_TRUE(parsed.ok());
      Bytes plain;
      MemorySink sink(plain);
      auto opened = open_container_stream(*parsed, party.open_request(sc.suite), source, sink, {},
                                          kChunk);
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().message(), "authentication failed");
    }
  }
}

TEST(ContainerStream, ParsingASourceGivesTheWholeBufferParsersVerdicts) {
  const Party party(SuiteId::PQ5);
  Contents c;
  c.signature = to_bytes("sig");
  const Bytes sealed = party.seal(c);
  // The cut inputs end inside the tail, inside the 1568-byte PQ5 KEM ciphertext, inside the
  // payload, and inside the fixed header. Each must give the buffer parser's exact verdict and
  // message.
  const std::vector<Bytes> inputs = {
      sealed,
      Bytes(sealed.begin(), sealed.end() - 4),                         // signature cut short
      Bytes(sealed.begin(), sealed.begin() + kContainerMinLen + 1000),  // KEM ciphertext cut
      Bytes(sealed.begin(), sealed.begin() + kContainerMinLen + 1568 + 10),  // payload cut
      Bytes(sealed.begin(), sealed.begin() + 100),
  };
  for (const Bytes& input : inputs) {
    MemorySource source(input);
    auto streamed = parse_container_source(source);
    auto whole = parse_container(input);
    ASSERT_EQ(streamed.ok(), whole.ok());
    if (!whole.ok()) {
      EXPECT_EQ(streamed.error().message(), whole.error().message());
      continue;
    }
    EXPECT_EQ(streamed->signature, whole->signature);
    EXPECT_EQ(streamed->payload_offset, whole->payload_offset);
    // The source parser reports the payload only as an offset and a length. Slicing the input
    // there must give what the buffer parser copied out.
    EXPECT_EQ(Bytes(input.begin() + static_cast<std::ptrdiff_t>(streamed->payload_offset),
                    input.begin() + static_cast<std::ptrdiff_t>(streamed->payload_offset +
                                                                streamed->payload_length)),
              whole->payload);
  }
}

TEST(ContainerStream, TheSealerHoldsTheContainerBackUntilThePayloadAndKeepsToTheAnnouncedLength) {
  const Party party(SuiteId::PQ5);
  Contents c;
  c.plaintext = pattern(10);
  Bytes out;
  MemorySink sink(out);
  // With 10 bytes announced, nothing reaches the sink at begin and an 11-byte update is refused. A
  // 9-byte update is accepted, and finish with one byte still owed is refused.
  auto sealer = std::move(ContainerSealer::begin(party.request(c), 10, false, sink)).value();
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(sealer.update(pattern(11)).ok());
  EXPECT_TRUE(sealer.update(pattern(9)).ok());
  EXPECT_FALSE(sealer.finish(std::nullopt).ok());

  // Too long for the 32-bit payload length: refused before anything is encapsulated.
  const Party big(SuiteId::PQ5);
  Bytes none;
  MemorySink nowhere(none);
  auto refused = ContainerSealer::begin(big.request(c), kMaxPayloadLength, false, nowhere);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), CryptoError::Kind::FileTooLarge);
  // Party's provider recorded no calls, so the length check precedes encapsulation.
  EXPECT_EQ(big.provider.calls(), 0u);
}

}  // namespace
}  // namespace quvar::format
