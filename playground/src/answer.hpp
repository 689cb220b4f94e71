#pragma once
// What the routes share: JSON answers with sorted keys, wiped request texts, the request
// reader and the check of a key record's fingerprint.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quvar/common/fingerprint.hpp"
#include "quvar/common/result.hpp"
#include "quvar/format/json.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/playground/router.hpp"

namespace quvar::playground {

namespace json = format::json;

// ---- answers ----

using JsonFields = std::vector<std::pair<std::string, json::Value>>;

// An object whose keys are in ascending byte order, whatever order they were given in.
json::Value sorted_object(JsonFields fields);
json::Value text_value(std::string_view text);
json::Value text_or_null(const std::optional<std::string>& text);
json::Value bool_or_null(std::optional<bool> flag);

// 200, "application/json", compact.
Answer json_answer(const json::Value& value);
// {"error": message, "ok": false}
json::Value error_json(std::string message);

// ---- request texts ----

// A request text that may be a secret: wiped when released, also when moved from.
class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string& text);  // takes the text over and wipes the source
  WipedText(WipedText&& o) noexcept;
  WipedText& operator=(WipedText&& o) noexcept;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText();

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

Result<WipedText, json::JsonError> read_wiped_text(json::Reader& r);

Answer refusal(unsigned status, std::string text);
Answer not_json(const json::JsonError& error);
Answer not_fitting(const json::JsonError& error);

// The body as the record `name` ("struct SignRequest"): 400 when it is not JSON, 422 when it
// does not fit the record.
template <class T>
Result<T, Answer> read_request(std::string_view body, std::string_view name,
                               std::span<const json::Field<T>> fields) {
  json::Reader reader(body);
  auto record = json::read_record<T>(reader, name, fields);
  if (record) {
    if (auto end = reader.end(); !end) return Err{not_json(end.error())};
    return std::move(record).value();
  }
  // Whether the body is JSON at all decides between 400 and 422; only a refused body pays for
  // this second reading.
  json::Reader syntax(body);
  if (auto skipped = syntax.skip(); !skipped) return Err{not_json(skipped.error())};
  if (auto end = syntax.end(); !end) return Err{not_json(end.error())};
  return Err{not_fitting(record.error())};
}

// ---- key records ----

// The record's stored fingerprint as 32 bytes once it is known to be the identity fingerprint
// of the record's own keys, subject, names and suite. Errors name `request_key`.
Result<Fingerprint, std::string> checked_fingerprint(const format::QPubFile& record,
                                                     std::string_view request_key);

}  // namespace quvar::playground
