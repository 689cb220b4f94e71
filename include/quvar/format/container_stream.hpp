#pragma once
// Sealing and opening containers piece by piece, for files larger than memory. The bytes are
// exactly those of seal_container and open_container; only the payload streams (MTE-PQ5 keeps
// its envelope in memory once, since its table precedes the sections it describes).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "quvar/common/bytes.hpp"
#include "quvar/common/result.hpp"
#include "quvar/crypto/error.hpp"
#include "quvar/format/container.hpp"

namespace quvar::format {

// The size of the pieces a file is read, encrypted and written in.
inline constexpr std::size_t kStreamChunkLen = std::size_t{1} << 20;

// Where streamed bytes go. A failed write returns false; the sink keeps its own error.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool write(ByteView bytes) = 0;
};

// Random access to a container's bytes. A failed read returns false; the source keeps its own
// error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly n bytes from offset, which the caller keeps within size().
  virtual bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(ByteView data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) override;

 private:
  ByteView data_;
};

// Appends to a byte string.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(Bytes& out) : out_(out) {}
  bool write(ByteView bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return true;
  }

 private:
  Bytes& out_;
};

// One container sealed as its plaintext arrives: begin, update with exactly the announced
// number of plaintext bytes, finish. Nothing reaches the sink before the first update or
// finish, so begin's refusals leave it untouched.
class ContainerSealer {
 public:
  // The steps of seal_container before the payload, with its errors in its order (FileTooLarge
  // before anything is encapsulated). request.plaintext and request.signature are not read:
  // `with_signature` sets SIGNED and finish takes the signature.
  static Result<ContainerSealer, crypto::CryptoError> begin(const SealRequest& request,
                                                            std::uint64_t plaintext_length,
                                                            bool with_signature, ByteSink& out);

  // Encrypts the piece in place and passes it on.
  Result<void, crypto::CryptoError> update_in_place(std::span<std::uint8_t> plaintext);
  // Leaves the piece as it is (encrypts through a bounded scratch buffer).
  Result<void, crypto::CryptoError> update(ByteView plaintext);
  // The tag, the envelope when it applies, and the tail; the signature is required exactly
  // when begin was told so. Returns the container's length.
  Result<std::uint64_t, crypto::CryptoError> finish(std::optional<ByteView> signature);

  ContainerSealer(ContainerSealer&&) noexcept;
  ContainerSealer& operator=(ContainerSealer&&) noexcept;
  ~ContainerSealer();

  struct State;  // opaque: only begin makes one
  explicit ContainerSealer(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// parse_container over a source, with the same checks, order and messages; the payload stays
// in the source: `payload` is empty and `payload_offset` says where it starts. Io when the
// source fails.
Result<ParsedContainer, crypto::CryptoError> parse_container_source(ByteSource& source);

// open_container with the payload read from `source` and decrypted into `out` at most `chunk`
// bytes at a time; each plaintext piece goes to `observe` (when set) before `out`. Until this
// returns success, nothing `out` received is authentic: the caller discards it on failure. The
// returned message has an empty plaintext. Io when the source or the sink fails.
Result<OpenedMessage, crypto::CryptoError> open_container_stream(
    const ParsedContainer& parsed, const OpenRequest& request, ByteSource& source, ByteSink& out,
    const std::function<void(ByteView)>& observe = {}, std::size_t chunk = kStreamChunkLen);

}  // namespace quvar::format
