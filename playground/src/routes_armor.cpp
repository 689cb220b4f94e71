// Armor, dearmor and the key-less container report.
#include <cstdio>
#include <optional>
#include <string>

#include "answer.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/format/armor.hpp"
#include "quvar/format/container_report.hpp"
#include "routes.hpp"

namespace quvar::playground {

namespace {

// Request record of /api/armor: data_b64 holds the bytes in base64, and armor_type must be one of
// the names armor_kind_by_name accepts.
struct ArmorRequest {
  std::string data_b64;
  std::string armor_type;
};

const json::Field<ArmorRequest> kArmorFields[] = {
    json::required("data_b64", &ArmorRequest::data_b64, json::read_string),
    json::required("armor_type", &ArmorRequest::armor_type, json::read_string),
};

// Request record of /api/dearmor: a single required armored text.
struct DearmorRequest {
  std::string armored;
};

const json::Field<DearmorRequest> kDearmorFields[] = {
    json::required("armored", &DearmorRequest::armored, json::read_string),
};

// Both fields are optional; when both are sent, container_b64 is used and container_armored is
// ignored.
struct ContainerInspectRequest {
  std::optional<std::string> container_b64;
  std::optional<std::string> container_armored;
};

const json::Field<ContainerInspectRequest> kContainerInspectFields[] = {
    json::optional("container_b64", &ContainerInspectRequest::container_b64, json::read_string),
    json::optional("container_armored", &ContainerInspectRequest::container_armored,
                   json::read_string),
};

// The short names of the armor kinds, matched exactly.
std::optional<format::ArmorKind> armor_kind_by_name(std::string_view name) {
  using K = format::ArmorKind;
  // The two key names take a hyphen or an underscore; case must match, so "Message" or
  // "Public-Key" is unknown.
  if (name == "private-key" || name == "private_key") return K::PrivateKey;
  if (name == "public-key" || name == "public_key") return K::PublicKey;
  if (name == "certificate") return K::Certificate;
  if (name == "message") return K::Message;
  if (name == "signature") return K::Signature;
  return std::nullopt;
}

// A success carries the armored text and a null error, and a failure carries the reverse; ok is
// true exactly when no error is given.
Answer armor_answer(std::optional<std::string> armored, std::optional<std::string> error) {
  const bool ok = !error.has_value();
  return json_answer(sorted_object({{"armored", text_or_null(armored)},
                                    {"error", text_or_null(error)},
                                    {"ok", json::Value::boolean(ok)}}));
}

Answer dearmor_answer(std::optional<std::string> kind, std::optional<std::string> data,
                      std::optional<std::string> error) {
  const bool ok = !error.has_value();
  return json_answer(sorted_object({{"armor_type", text_or_null(kind)},
                                    {"data_b64", text_or_null(data)},
                                    {"error", text_or_null(error)},
                                    {"ok", json::Value::boolean(ok)}}));
}

// "0x" and at least two upper-case hexadecimal digits.
std::string offset_hex(std::uint64_t offset) {
  char buf[24];
  // %02llX pads only to two digits: 5 gives "0x05" and 300 gives "0x12C". The buffer fits the
  // widest value, "0x" plus 16 digits and the terminator.
  std::snprintf(buf, sizeof buf, "0x%02llX", static_cast<unsigned long long>(offset));
  return buf;
}

}  // namespace

Answer api_armor(const PlaygroundState&, std::string_view body) {
  auto request = read_request<ArmorRequest>(body, "struct ArmorRequest", kArmorFields);
  // A body that is not JSON, or does not fit the record, gets the reader's 400 or 422 refusal;
  // every later failure is a 200 JSON answer with ok false.
  if (!request) return std::move(request).error();
  auto bytes = base64_decode(request->data_b64);
  // The base64 is checked before the armor type, so a request that is wrong in both reports only
  // the base64 error.
  if (!bytes) return armor_answer(std::nullopt, "Invalid base64: " + bytes.error());
  const auto kind = armor_kind_by_name(request->armor_type);
  if (!kind) return armor_answer(std::nullopt, "Unknown armor type: " + request->armor_type);
  return armor_answer(format::armor_encode(*bytes, *kind), std::nullopt);
}

Answer api_dearmor(const PlaygroundState&, std::string_view body) {
  auto request = read_request<DearmorRequest>(body, "struct DearmorRequest", kDearmorFields);
  if (!request) return std::move(request).error();
  auto decoded = format::armor_decode(request->armored);
  if (!decoded) {
    return dearmor_answer(std::nullopt, std::nullopt,
                          "Dearmor failed: " + decoded.error().message());
  }
  // The kind is reported as the text of armor_label, and the decoded bytes go back base64-encoded.
  return dearmor_answer(std::string(format::armor_label(decoded->kind)), base64_encode(decoded->bytes),
                        std::nullopt);
}

Answer api_container_inspect(const PlaygroundState&, std::string_view body) {
  auto request = read_request<ContainerInspectRequest>(body, "struct ContainerInspectRequest",
                                                       kContainerInspectFields);
  if (!request) return std::move(request).error();
  Bytes bytes;
  if (request->container_b64) {
    auto decoded = base64_decode(*request->container_b64);
    if (!decoded) return json_answer(error_json("Invalid base64: " + decoded.error()));
    bytes = std::move(decoded).value();
  } else if (request->container_armored) {
    // Any of the five labels is taken.
    auto decoded = format::armor_decode(*request->container_armored);
    // A dearmor error carries the decoder's message after a fixed prefix, in the same shape as a
    // base64 error.
    if (!decoded) return json_answer(error_json("Dearmor failed: " + decoded.error().message()));
    bytes = std::move(decoded->bytes);
  } else {
    // With neither field the answer is still status 200, with ok false.
    return json_answer(error_json("Provide container_b64 or container_armored"));
  }

  // Only the container layout is parsed; no key takes part.
  auto report = format::inspect_container(bytes);
  if (!report) {
    // A report failure is also an ok-false answer with status 200.
    return json_answer(error_json("Container inspect failed: " + report.error().message()));
  }
  const format::ContainerReport& r = *report;
  json::Value flags = json::Value::array();
  for (const auto& name : r.flags_decoded) flags.push(text_value(name));
  json::Value offsets = json::Value::array();
  // Each parsed field becomes an object holding its name, its offset in decimal and in hex, its
  // size and its value preview.
  for (const auto& field : r.fields) {
    offsets.push(sorted_object({{"name", text_value(field.name)},
                                {"offset", json::Value::unsigned_integer(field.offset)},
                                {"offset_hex", text_value(offset_hex(field.offset))},
                                {"size", json::Value::unsigned_integer(field.length)},
                                {"value_preview", text_value(field.value)}}));
  }
  auto number = [](std::uint64_t n) { return json::Value::unsigned_integer(n); };
  // The keys are listed here in report order, but sorted_object writes them in byte order, so
  // "cert_type" comes first and "version" last.
  return json_answer(sorted_object({
      {"ok", json::Value::boolean(true)},
      {"magic", text_value(r.magic)},
      {"version", number(r.version)},
      {"flags", number(r.flags)},
      {"flags_decoded", std::move(flags)},
      {"security_tier", number(r.security_tier)},
      {"suite_id", number(r.suite_id)},
      {"suite_name", text_value(r.suite_name)},
      {"cert_type", number(r.cert_type)},
      {"payload_length", number(r.payload_length)},
      {"sender_fingerprint", text_value(r.sender_fingerprint.hex())},
      {"recipient_fingerprint", text_value(r.recipient_fingerprint.hex())},
      {"kem_ct_digest", text_value(r.kem_ct_digest)},
      {"nonce", text_value(r.nonce)},
      {"header_auth_tag", text_value(r.header_auth_tag)},
      {"quvc_offset", number(r.quvc_offset)},
      {"quvc_present", json::Value::boolean(r.quvc_present)},
      {"kem_ct_len", number(r.kem_ct_len)},
      {"total_size", number(r.total_size)},
      {"has_signature", json::Value::boolean(r.has_signature)},
      {"has_certificate", json::Value::boolean(r.has_certificate)},
      {"offsets", std::move(offsets)},
  }));
}

}  // namespace quvar::playground
