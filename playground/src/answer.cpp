/*
 * Builds the JSON and plain-text answers the routes return and guards request texts that may be
 * secret. json_answer and error_json rest on sorted_object, which orders fields by key before
 * adding them, and not_json and not_fitting rest on refusal. WipedText copies its text and calls
 * wipe_container on every string it copies from, and on its own text when released.
 * checked_fingerprint checks a record's stored fingerprint before returning it.
 */
#include "answer.hpp"

#include <algorithm>

#include "quvar/common/base64.hpp"
#include "quvar/common/secret.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/format/key_files.hpp"

namespace quvar::playground {

json::Value sorted_object(JsonFields fields) {
  // std::sort is not stable, so two fields with the same key are both kept but their relative
  // order is unspecified.
  std::sort(fields.begin(), fields.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Value object = json::Value::object();
  for (auto& [key, value] : fields) object.add(std::move(key), std::move(value));
  return object;
}

json::Value text_value(std::string_view text) {
  return json::Value::string(std::string(text));
}

json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value::string(*text) : json::Value::null();
}

json::Value bool_or_null(std::optional<bool> flag) {
  return flag ? json::Value::boolean(*flag) : json::Value::null();
}

Answer json_answer(const json::Value& value) {
  return Answer{200, "application/json", json::write_compact(value), {}};
}

json::Value error_json(std::string message) {
  return sorted_object(
      {{"error", json::Value::string(std::move(message))}, {"ok", json::Value::boolean(false)}});
}

// The member is copied from text, and then the caller's string is wiped, so only this object keeps
// the bytes.
WipedText::WipedText(std::string& text) : text_(text) {
  wipe_container(text);
}

WipedText::WipedText(WipedText&& o) noexcept : text_(o.text_) {
  wipe_container(o.text_);
}

// The old text is wiped before it is overwritten; the self-check keeps a self-move from wiping the
// only copy.
WipedText& WipedText::operator=(WipedText&& o) noexcept {
  if (this != &o) {
    wipe_container(text_);
    text_ = o.text_;
    wipe_container(o.text_);
  }
  return *this;
}

WipedText::~WipedText() {
  wipe_container(text_);
}

Result<WipedText, json::JsonError> read_wiped_text(json::Reader& r) {
  QUVAR_TRY(std::string text, json::read_string(r));
  return WipedText(text);
}

Answer refusal(unsigned status, std::string text) {
  return Answer{status, "text/plain; charset=utf-8", std::move(text), {}};
}

Answer not_json(const json::JsonError& error) {
  return refusal(400, "The request body is not valid JSON: " + error.message());
}

Answer not_fitting(const json::JsonError& error) {
  return refusal(422, "The request body does not fit the request record: " + error.message());
}

Result<Fingerprint, std::string> checked_fingerprint(const format::QPubFile& record,
                                                     std::string_view request_key) {
  const std::string key(request_key);
  // The hex form is checked before the identity comparison, so a malformed value is reported as
  // malformed rather than as a mismatch.
  const auto stored = Fingerprint::parse(record.fingerprint);
  if (!stored) {
    return Err{"the fingerprint of " + key + " is not 64 hexadecimal digits"};
  }
  if (!format::identity_fingerprint_matches(record)) {
    return Err{format::identity_fingerprint_mismatch(key)};
  }
  return *stored;
}

}  // namespace quvar::playground
