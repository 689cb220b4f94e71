#pragma once
// Known-answer printouts: "name = value" lines, upper-case hex, records separated by one empty
// line and no empty line after the last; and the drivers that regenerate them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quvar/pq/oqs.hpp"

namespace quvar::pq::kat {

class Printout {
 public:
  // Starts a record; from the second one on, an empty line separates it from the previous.
  void begin_record();
  void field(std::string_view name, std::span<const std::uint8_t> value);  // upper-case hex
  void field(std::string_view name, std::size_t value);                    // decimal
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool started_ = false;
};

// Record `index` (0-based) of a printout with its final "\n", without the separator; empty if
// there is no such record.
std::string record(std::string_view printout, std::size_t index);
// The number of records of a printout.
std::size_t record_count(std::string_view printout);

// Lower-case hex SHA-256 of a text.
std::string sha256_hex(std::string_view text);

struct KatRun {
  std::string text;
  std::string error;  // empty when every operation and check succeeded
};

// Regenerate `records` records of the known-answer printout of a KEM / signature algorithm,
// driving the CTR generator exactly as the known-answer programs do (outer stream for seeds and
// messages, re-seeded stream per record, decapsulation / verification checked after printing).
// Installs the generator as random source for the run and restores the OS source afterwards.
KatRun kem_printout(const Kem& kem, std::size_t records);
KatRun sig_printout(const Sig& sig, std::size_t records);

}  // namespace quvar::pq::kat
