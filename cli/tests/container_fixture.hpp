/*
 * Builds container bytes and the reports inspect should give for them. Layout writes a container
 * header field by field with recognisable fill bytes. default_rows, kDefaultMap and default_json
 * hold what the default Layout should produce as a table, a field map and JSON. heading and table
 * rebuild the styled output the command prints, and envelope makes the front of an MTE envelope. A
 * test changes Layout fields, calls bytes(), writes the result and compares the report against
 * copies of these values edited where its fields differ.
 */
#pragma once
// The fixture shared by the e2e_cmd_container_*_test.cpp files: a container laid out field by
// field and the report the default one gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "quvar/cli/output.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/suite.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/container.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/signature.hpp"
#include "quvar/provider/provider.hpp"
#include "support/quvar_fixture.hpp"

namespace quvar::testing::container_e2e {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Escape sequences wrapped around a heading; the end part carries the newline, so heading(x) is a
// whole output line.
inline const std::string kHeadingStart = "\x1b[33m\x1b[1m";
inline const std::string kHeadingEnd = "\x1b[0m\x1b[39m\n";

inline std::string heading(const std::string& text) {
  return kHeadingStart + text + kHeadingEnd;
}
// A table as the command prints it: the rendered rows plus one trailing newline.
inline std::string table(const std::vector<cli::TableRow>& rows) {
  return cli::render_table(rows, false) + "\n";
}
// Concatenates n copies of pair, e.g. ("11", 32) gives the 64 hex digits of 32 bytes of 0x11; n of
// zero or less gives an empty string.
inline std::string repeat_hex(const std::string& pair, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += pair;
  return s;
}

// A container's bytes laid out field by field. inspect reports without checking, so the
// fields can hold recognisable values.
struct Layout {
  std::uint8_t version = 1;
  std::uint8_t flags = 0x01;
  std::uint8_t tier = 5;
  std::uint16_t suite = 0x0101;
  std::uint16_t cert_type = 0;
  std::uint32_t payload_length = 30;
  bool marker = true;
  // Sets both the length field and how many ciphertext bytes bytes() writes, so the two agree
  // unless a test edits the output.
  std::uint32_t kem_ct_len = 12;
  // After the KEM ciphertext.
  std::string payload = std::string(30, 'P');
  std::string tail = std::string(7, 'S');

  // With the defaults: magic and four single bytes take 9 bytes, suite and cert_type 4,
  // payload_length 4. Fingerprints, digest, nonce, marker and tag then bring the length field to
  // 0x91. The KEM ciphertext runs from 0x95 to 0xa1, and 30 payload plus 7 tail bytes make 198 in
  // all.
  std::string bytes() const {
    std::string b = "QUVAR";
    b += static_cast<char>(version);
    b += static_cast<char>(flags);
    b += static_cast<char>(tier);
    b += '\x01';  // header profile
    put16(b, suite);
    put16(b, cert_type);
    put32(b, payload_length);
    b += std::string(32, '\x11');  // sender
    b += std::string(32, '\x22');  // recipient
    b += std::string(32, '\x33');  // KEM ciphertext digest
    b += std::string(12, '\x44');  // nonce
    // Both markers are four bytes, so every later offset stays the same whether marker is set or
    // not.
    b += marker ? "QUVC" : "QUVX";
    b += std::string(16, '\x55');  // header tag
    put32(b, kem_ct_len);
    // Ciphertext byte i is 0xa0 + i, so the map shows a0a1a2 onward; at 96 bytes and beyond the
    // char cast wraps to 0x00.
    for (std::uint32_t i = 0; i < kem_ct_len; ++i) b += static_cast<char>(0xa0 + i);
    return b + payload + tail;
  }
  // Big-endian: 0x0101 is written as 0x01 then 0x01, which the JSON reports as 257.
  static void put16(std::string& b, std::uint16_t v) {
    b += static_cast<char>(v >> 8);
    b += static_cast<char>(v & 0xff);
  }
  // Most significant byte first; 30 becomes 00 00 00 1e.
  static void put32(std::string& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xff);
  }
};

// The front of an MTE envelope: magic, version, suite, section count, policy, then padding to
// the 43 bytes the report needs.
inline std::string envelope(std::uint8_t sections, std::uint8_t policy,
                            const std::string& magic = "QMTE") {
  std::string e = magic + "\x01\x02";
  // Appended on its own: a literal ending in \0 would stop the std::string + const char*
  // concatenation at the NUL.
  e += '\0';
  e += static_cast<char>(sections);
  e += static_cast<char>(policy);
  // With the default four-byte magic the fixed part is 9 bytes, so 34 padding bytes bring the
  // envelope front to 43.
  return e + std::string(43 - e.size(), '\x66');
}

// The sixteen rows of the default Layout (a signed PQ5 container of 208 bytes).
inline std::vector<cli::TableRow> default_rows() {
  // Values follow Layout::bytes(): the marker sits at 0x7d (125 in default_json) and the total
  // counts payload and tail.
  return {
      {"Magic", "QUVAR"},
      {"Version", "1"},
      {"Flags", "0x01 (SIGNED)"},
      {"Security tier", "5"},
      {"Suite", "PQ5 (0x0101)"},
      {"Payload length", "30 bytes"},
      {"Total size", "198 bytes"},
      {"Sender FP", repeat_hex("11", 32)},
      {"Recipient FP", repeat_hex("22", 32)},
      {"KEM CT digest", repeat_hex("33", 32)},
      {"Nonce", repeat_hex("44", 12)},
      {"QUVC marker", "present at 0x7d"},
      {"Header auth tag", repeat_hex("55", 16)},
      {"KEM CT length", "12 bytes"},
      {"Has signature", "yes"},
      {"Has certificate", "no"},
  };
}

// Field map of the default Layout: one row per field up to the KEM ciphertext. Values longer than
// eight bytes are cut to their first sixteen hex digits plus a trailing mark, and payload and tail
// get no row.
inline const std::string kDefaultMap =
    "Offset      Size      Field                         Value\n" + std::string(80, '-') + "\n" +
    "0x000000   5         magic                         QUVAR\n"
    "0x000005   1         version                       0x01\n"
    "0x000006   1         flags                         0x01 [\"SIGNED\"]\n"
    "0x000007   1         security_tier                 0x05\n"
    "0x000008   1         header_profile                0x01\n"
    "0x000009   2         suite_id                      0x0101 (PQ5)\n"
    "0x00000b   2         cert_type                     0x0000\n"
    "0x00000d   4         payload_length                30\n"
    "0x000011   32        sender_fingerprint            1111111111111111\xe2\x80\xa6\n"
    "0x000031   32        recipient_fingerprint         2222222222222222\xe2\x80\xa6\n"
    "0x000051   32        kem_ct_digest                 3333333333333333\xe2\x80\xa6\n"
    "0x000071   12        nonce                         4444444444444444\xe2\x80\xa6\n"
    "0x00007d   4         quvc_marker                   QUVC\n"
    "0x000081   16        header_auth_tag               5555555555555555\xe2\x80\xa6\n"
    "0x000091   4         kem_ct_len                    12\n"
    "0x000095   12        kem_ciphertext                a0a1a2a3a4a5a6a7\xe2\x80\xa6\n";

// mte_policy_id and mte_section_count are null because has_mte_envelope is false; suite_id 257 is
// Layout::suite.
inline Json default_json() {
  return Json{
      {"cert_type", 0},
      {"flags", 1},
      {"flags_decoded", {"SIGNED"}},
      {"has_certificate", false},
      {"has_mte_envelope", false},
      {"has_signature", true},
      {"header_auth_tag", repeat_hex("55", 16)},
      {"kem_ct_digest", repeat_hex("33", 32)},
      {"kem_ct_len", 12},
      {"magic", "QUVAR"},
      {"mte_policy_id", nullptr},
      {"mte_section_count", nullptr},
      {"nonce", repeat_hex("44", 12)},
      {"payload_length", 30},
      {"quvc_offset", 125},
      {"quvc_present", true},
      {"recipient_fingerprint", repeat_hex("22", 32)},
      {"security_tier", 5},
      {"sender_fingerprint", repeat_hex("11", 32)},
      {"suite_id", 257},
      {"suite_name", "PQ5"},
      {"total_size", 198},
      {"version", 1},
  };
}

using ContainerTest = QuvarTest;

}  // namespace quvar::testing::container_e2e
