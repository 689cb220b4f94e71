#pragma once
// Buffers for secrets: wiped when released, never copied silently.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quvar/common/bytes.hpp"

namespace quvar {

// Overwrites memory with zeros in a way the compiler may not elide.
void secure_wipe(void* p, std::size_t n) noexcept;

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n);  // zero-filled
  explicit SecretBytes(ByteView src);
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& o) noexcept : p_(std::move(o.p_)), n_(o.n_) { o.n_ = 0; }
  SecretBytes& operator=(SecretBytes&& o) noexcept;
  ~SecretBytes() { wipe(); }

  // Explicit copy; the only way to duplicate a secret.
  SecretBytes clone() const { return SecretBytes(view()); }
  // Takes over a plain buffer and wipes the source.
  static SecretBytes take(Bytes& src);

  std::uint8_t* data() noexcept { return p_.get(); }
  const std::uint8_t* data() const noexcept { return p_.get(); }
  std::size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  std::uint8_t& operator[](std::size_t i) noexcept { return p_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return p_[i]; }
  ByteView view() const noexcept { return {p_.get(), n_}; }
  std::span<std::uint8_t> span() noexcept { return {p_.get(), n_}; }
  operator ByteView() const noexcept { return view(); }

  // Wipes and releases the contents now.
  void wipe() noexcept;
  // Shortens to n bytes, wiping the tail.
  void truncate(std::size_t n) noexcept;

 private:
  std::unique_ptr<std::uint8_t[]> p_;
  std::size_t n_ = 0;
};

// Constant-time comparison of equal-length buffers; different lengths compare unequal.
bool ct_equal(ByteView a, ByteView b) noexcept;

// A fixed-size secret array wiped on release.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() { a_.fill(0); }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& o) noexcept : a_(o.a_) { secure_wipe(o.a_.data(), N); }
  SecretArray& operator=(SecretArray&& o) noexcept {
    if (this != &o) {
      a_ = o.a_;
      secure_wipe(o.a_.data(), N);
    }
    return *this;
  }
  ~SecretArray() { secure_wipe(a_.data(), N); }

  std::uint8_t* data() noexcept { return a_.data(); }
  const std::uint8_t* data() const noexcept { return a_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::array<std::uint8_t, N>& array() noexcept { return a_; }
  const std::array<std::uint8_t, N>& array() const noexcept { return a_; }
  ByteView view() const noexcept { return {a_.data(), N}; }
  operator ByteView() const noexcept { return view(); }
  std::uint8_t& operator[](std::size_t i) noexcept { return a_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return a_[i]; }

 private:
  std::array<std::uint8_t, N> a_;
};

// Wipes a plain container's bytes (e.g. a std::string holding a passphrase) before release.
template <class C>
void wipe_container(C& c) noexcept {
  if (!c.empty()) secure_wipe(c.data(), c.size() * sizeof(c[0]));
  c.clear();
}

// A text secret (UTF-8 for passphrases) in a buffer wiped on release. Not copyable; use
// clone() for an explicit copy. Hand it to the crypto core as bytes().
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : b_(as_bytes(text)) {}
  explicit SecretString(SecretBytes bytes) noexcept : b_(std::move(bytes)) {}
  // Takes the text of a plain string and wipes the string.
  static SecretString take(std::string& text);

  std::string_view str() const noexcept { return as_text(b_.view()); }
  ByteView bytes() const noexcept { return b_.view(); }
  operator ByteView() const noexcept { return b_.view(); }
  std::size_t size() const noexcept { return b_.size(); }
  bool empty() const noexcept { return b_.empty(); }
  SecretString clone() const { return SecretString(b_.clone()); }
  void wipe() noexcept { b_.wipe(); }

  // Byte-for-byte equality in constant time for equal lengths.
  bool equals(const SecretString& other) const noexcept { return ct_equal(bytes(), other.bytes()); }

 private:
  SecretBytes b_;
};

}  // namespace quvar
