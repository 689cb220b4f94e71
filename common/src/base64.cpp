#include "quvar/common/base64.hpp"

#include <array>
#include <string>

namespace quvar {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::uint8_t value_of(char c) {
  return kTable[static_cast<unsigned char>(c)];
}

std::string invalid_symbol(char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kPad;
  }
  return out;
}

// The complete groups before the last one are decoded strictly (a "=" there is just an invalid
// symbol); the last group of one to four characters carries the padding rules.
Result<Bytes, std::string> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  Bytes out;
  if (n == 0) return out;
  const std::size_t rem = n % 4;

  // A stray last character (a line break, say) is reported as itself rather than as a length.
  if (rem == 1 && text[n - 1] != kPad && value_of(text[n - 1]) == kInvalid)
    return Err{invalid_symbol(text[n - 1], n - 1)};

  const std::size_t body = n - rem - (rem == 0 ? 4 : 0);
  out.reserve(body / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t acc = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::uint8_t v = value_of(text[i + j]);
      if (v == kInvalid) return Err{invalid_symbol(text[i + j], i + j)};
      acc = (acc << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    out.push_back(static_cast<std::uint8_t>(acc >> 8));
    out.push_back(static_cast<std::uint8_t>(acc));
  }

  std::size_t morsels = 0, pads = 0, first_pad = 0;
  std::uint8_t vals[4] = {0, 0, 0, 0};
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const std::size_t offset = body + k;
    const char c = text[offset];
    if (c == kPad) {
      // Padding may only follow the first two symbols of a group.
      if (k < 2) return Err{invalid_symbol(c, offset)};
      if (pads == 0) first_pad = offset;
      ++pads;
      continue;
    }
    if (pads > 0) return Err{invalid_symbol(kPad, first_pad)};
    const std::uint8_t v = value_of(c);
    if (v == kInvalid) return Err{invalid_symbol(c, offset)};
    last_symbol = c;
    vals[morsels++] = v;
  }
  if (morsels < 2) return Err{"Invalid input length: " + std::to_string(body + morsels)};
  if ((morsels + pads) % 4 != 0) return Err{std::string("Invalid padding")};

  const std::uint32_t acc = (std::uint32_t{vals[0]} << 18) | (std::uint32_t{vals[1]} << 12) |
                            (std::uint32_t{vals[2]} << 6) | vals[3];
  const std::size_t nbytes = morsels * 6 / 8;
  // Bits below the last whole byte must be zero, else the text is not the canonical one.
  const std::uint32_t unused = acc & (0xffffffu >> (nbytes * 8));
  if (unused != 0)
    return Err{"Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) +
               ", offset " + std::to_string(body + morsels - 1) + "."};
  for (std::size_t b = 0; b < nbytes; ++b)
    out.push_back(static_cast<std::uint8_t>(acc >> (16 - 8 * b)));
  return out;
}

}  // namespace quvar
