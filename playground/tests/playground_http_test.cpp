// The server's own behaviour through real sockets: routing, the refusals in their order, the
// body limit, the common headers, keep-alive, and the routes that need no key.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "playground_support.hpp"

namespace quvar::testing {
namespace {

const std::string kCsp =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";

class PlaygroundHttp : public SharedPlaygroundServer {
 protected:
  static void expect_common_headers(const HttpReply& r, const std::string& what) {
    EXPECT_EQ(r.header("cache-control"), "no-store") << what;
    EXPECT_EQ(r.header("x-frame-options"), "SAMEORIGIN") << what;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << what;
    EXPECT_EQ(r.header("content-security-policy"), kCsp) << what;
  }
};

const std::string kJson = "application/json";
const std::string kText = "text/plain; charset=utf-8";

TEST_F(PlaygroundHttp, EveryAnswerCarriesTheFourHeadersAndItsContentType) {
  struct Case {
    std::string name, method, target, body;
    std::optional<std::string> content_type;
    int status;
    std::string answer_type;  // empty: no Content-Type at all
  };
  const std::string ok_armor = R"({"data_b64":"AAEC","armor_type":"message"})";
  const std::vector<Case> cases = {
      {"page", "GET", "/", "", {}, 200, "text/html; charset=utf-8"},
      {"health", "GET", "/health", "", {}, 200, kJson},
      {"version", "GET", "/api/version", "", {}, 200, kJson},
      {"doctor", "GET", "/api/doctor", "", {}, 200, kJson},
      {"json route", "POST", "/api/armor", ok_armor, kJson, 200, kJson},
      {"unknown path", "GET", "/nope", "", {}, 404, ""},
      {"unknown POST path", "POST", "/api/nope", ok_armor, kJson, 404, ""},
      {"trailing slash", "GET", "/health/", "", {}, 404, ""},
      {"prefix only", "GET", "/api", "", {}, 404, ""},
      {"GET on a POST route", "GET", "/api/armor", "", {}, 405, kText},
      {"POST on a GET route", "POST", "/health", "{}", kJson, 405, kText},
      {"PUT on a POST route", "PUT", "/api/sign", "{}", kJson, 405, kText},
      {"text body", "POST", "/api/armor", ok_armor, "text/plain", 415, kText},
      {"no content type", "POST", "/api/armor", ok_armor, {}, 415, kText},
      {"not JSON", "POST", "/api/armor", "{", kJson, 400, kText},
      {"missing key", "POST", "/api/armor", R"({"data_b64":"AAEC"})", kJson, 422, kText},
  };
  for (const Case& c : cases) {
    const HttpReply r = exchange(port(), c.method, c.target, c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.name;
    expect_common_headers(r, c.name);
    if (c.answer_type.empty()) {
      EXPECT_EQ(r.headers.count("content-type"), 0u) << c.name;
    } else {
      EXPECT_EQ(r.header("content-type"), c.answer_type) << c.name;
    }
    if (c.status == 404) {
      EXPECT_EQ(r.body, "") << c.name;
    }
    if (c.status == 405) {
      EXPECT_FALSE(r.header("allow").empty()) << c.name;
    }
    if (c.answer_type == kText) {
      EXPECT_FALSE(r.body.empty()) << c.name;
    }
  }
}

TEST_F(PlaygroundHttp, RefusalsComeInTheirOrder) {
  // Each request would also fail every later check; the earliest one answers.
  struct Case {
    std::string name, method, target;
    std::optional<std::string> content_type;
    std::string body;
    int status;
  };
  const std::string big(2'097'153, ' ');
  const std::vector<Case> cases = {
      {"unknown path before media type and size", "POST", "/api/x", "text/plain", big, 404},
      {"wrong method before media type and size", "PUT", "/api/armor", "text/plain", big, 405},
      {"media type before size", "POST", "/api/armor", "text/plain", big, 415},
      {"size before syntax", "POST", "/api/armor", kJson, big + "{", 413},
      {"syntax before record", "POST", "/api/armor", kJson, R"({"data_b64":1)", 400},
      {"a GET route's body has the same limit", "GET", "/health", std::nullopt, big, 413},
  };
  for (const Case& c : cases) {
    const HttpReply r = exchange(port(), c.method, c.target, c.body, c.content_type);
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

TEST_F(PlaygroundHttp, JsonMediaTypesAreRecognisedByTheirName) {
  const std::string body = R"({"data_b64":"","armor_type":"message"})";
  const std::vector<std::pair<std::string, int>> cases = {
      {"application/json", 200},
      {"application/json; charset=utf-8", 200},
      {"Application/JSON", 200},
      {"application/vnd.quvar+json", 200},
      {"application/problem+JSON ; x=y", 200},
      {"text/plain", 415},
      {"application/jsonx", 415},
      {"application/x-www-form-urlencoded", 415},
      {"+json", 415},
      {"", 415},
  };
  for (const auto& [type, status] : cases) {
    EXPECT_EQ(exchange(port(), "POST", "/api/armor", body, type).status, status) << type;
  }
}

// {"data_b64":"AAAA...","armor_type":"message"} of exactly `size` bytes.
std::string armor_body_of_size(std::size_t size) {
  const std::string head = R"({"armor_type":"message","data_b64":")";
  const std::string tail = "\"}";
  std::string data(size - head.size() - tail.size(), 'A');
  // Base64 of whole groups, so the body is a valid request apart from its size.
  const std::size_t spare = data.size() % 4;
  data.resize(data.size() - spare);
  return head + data + tail + std::string(spare, ' ');
}

TEST_F(PlaygroundHttp, TheBodyLimitIsExactly2MiB) {
  const std::string at_limit = armor_body_of_size(2'097'152);
  ASSERT_EQ(at_limit.size(), 2'097'152u);
  const HttpReply ok = exchange(port(), "POST", "/api/armor", at_limit, kJson);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json()["ok"], true);

  const std::string over = armor_body_of_size(2'097'153);
  ASSERT_EQ(over.size(), 2'097'153u);
  const HttpReply refused = exchange(port(), "POST", "/api/armor", over, kJson);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.header("content-type"), kText);
  expect_common_headers(refused, "413");
}

TEST_F(PlaygroundHttp, AChunkedBodyOverTheLimitIsRefusedToo) {
  Connection c(port());
  const std::string chunk(1'048'576, 'A');
  std::string request =
      "POST /api/armor HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  for (int i = 0; i < 3; ++i) request += size_line + chunk + "\r\n";
  request += "0\r\n\r\n";
  c.send(request);  // the server may close before all of it is taken
  const auto reply = c.read_reply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 413);
}

TEST_F(PlaygroundHttp, BodiesThatAreNotJsonGet400) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"open object", "{"},
      {"bare word", "nul"},
      {"trailing text", R"({"data_b64":"","armor_type":"message"} x)"},
      {"invalid UTF-8 in a string", "{\"data_b64\":\"\xff\",\"armor_type\":\"message\"}"},
      {"cut UTF-8 sequence", "{\"armored\":\"\xe2\x82\"}"},
      {"control character in a string", "{\"armored\":\"a\x01\"}"},
      {"nested past the limit", std::string(200, '[') + std::string(200, ']')},
      {"single quotes", "{'armored':'x'}"},
  };
  for (const auto& [name, body] : cases) {
    const HttpReply r = exchange(port(), "POST", "/api/dearmor", body, kJson);
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.header("content-type"), kText) << name;
  }
}

TEST_F(PlaygroundHttp, JsonThatDoesNotFitTheRecordGets422) {
  struct Case {
    std::string name, target, body;
  };
  const std::vector<Case> cases = {
      {"required key missing", "/api/armor", R"({"data_b64":"AAEC"})"},
      {"required key null", "/api/armor", R"({"data_b64":null,"armor_type":"message"})"},
      {"wrong type", "/api/armor", R"({"data_b64":5,"armor_type":"message"})"},
      {"key twice", "/api/armor",
       R"({"data_b64":"AAEC","armor_type":"message","data_b64":"AAEC"})"},
      {"not an object", "/api/armor", "5"},
      {"a text", "/api/dearmor", R"("armored")"},
      {"array of the wrong length", "/api/armor", R"(["AAEC"])"},
      {"negative number", "/api/keys/generate", R"({"subject":"a","expires_days":-1})"},
      {"number past 32 bits", "/api/keys/generate", R"({"subject":"a","expires_days":4294967296})"},
      {"number as text", "/api/keys/generate", R"({"subject":"a","expires_days":"5"})"},
      {"optional of the wrong type", "/api/encrypt/text", R"({"recipient_qpub":"x","suite":3})"},
      {"empty object", "/api/sign", "{}"},
      {"verify without its key", "/api/verify", R"({"data_b64":""})"},
      {"decrypt without its key", "/api/decrypt/text", R"({"ciphertext_b64":""})"},
      {"inspect without its key", "/api/keys/inspect", R"({"key":"{}"})"},
  };
  for (const Case& c : cases) {
    const HttpReply r = exchange(port(), "POST", c.target, c.body, kJson);
    EXPECT_EQ(r.status, 422) << c.name << ": " << r.body;
    EXPECT_EQ(r.header("content-type"), kText) << c.name;
  }
}

TEST_F(PlaygroundHttp, UnknownKeysAreIgnoredAndNullMeansAbsent) {
  const std::vector<std::string> bodies = {
      R"({"data_b64":"AAEC","armor_type":"message","extra":[1,{"x":null}]})",
      R"({"extra":1,"extra":2,"data_b64":"AAEC","armor_type":"message"})",
      R"(["AAEC","message"])",
      R"(  {"armor_type":"message","data_b64":"AAEC"}  )",
  };
  for (const auto& body : bodies) {
    const HttpReply r = exchange(port(), "POST", "/api/armor", body, kJson);
    EXPECT_EQ(r.status, 200) << body;
    EXPECT_EQ(
        r.body,
        R"({"armored":"-----BEGIN QUVAR MESSAGE-----\nAAEC\n-----END QUVAR MESSAGE-----\n","error":null,"ok":true})")
        << body;
  }
  // Both container keys null: the same as both absent.
  for (const std::string body :
       {R"({})", R"({"container_b64":null,"container_armored":null})", R"([null,null])"}) {
    EXPECT_EQ(post(port(), "/api/container/inspect", Json::parse(body)),
              Json::parse(R"({"error":"Provide container_b64 or container_armored","ok":false})"))
        << body;
  }
}

TEST_F(PlaygroundHttp, OneConnectionServesRequestsOneAfterAnother) {
  Connection c(port());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(c.send(http_request("GET", "/health", "", std::nullopt)));
    const auto r = c.read_reply();
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_EQ(r->status, 200);
    ASSERT_TRUE(c.send(http_request("POST", "/api/armor", "{", kJson)));
    const auto refused = c.read_reply();
    ASSERT_TRUE(refused.has_value()) << i;
    EXPECT_EQ(refused->status, 400);
  }
  // Two requests sent at once are answered in order.
  ASSERT_TRUE(c.send(http_request("GET", "/api/version", "", std::nullopt) +
                     http_request("GET", "/nope", "", std::nullopt)));
  EXPECT_EQ(c.read_reply()->status, 200);
  EXPECT_EQ(c.read_reply()->status, 404);
  // "Connection: close" is honoured.
  ASSERT_TRUE(c.send(http_request("GET", "/health", "", std::nullopt, "Connection: close\r\n")));
  EXPECT_EQ(c.read_reply()->status, 200);
  EXPECT_TRUE(c.closed_by_server());
}

TEST_F(PlaygroundHttp, ARefusedBodyThatWasNotReadEndsTheConnection) {
  // The unread body would otherwise be taken for the next request.
  Connection c(port());
  ASSERT_TRUE(
      c.send(http_request("POST", "/api/armor", "GET /health HTTP/1.1\r\n\r\n", "text/plain")));
  const auto r = c.read_reply();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 415);
  EXPECT_FALSE(c.read_reply(std::chrono::milliseconds(500)).has_value());
}

TEST_F(PlaygroundHttp, AClientThatAsksLeaveToSendItsBodyGetsIt) {
  const std::string body = R"({"data_b64":"AAEC","armor_type":"message"})";
  Connection c(port());
  ASSERT_TRUE(
      c.send("POST /api/armor HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Expect: 100-continue\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n"));
  const auto go_on = c.read_reply(std::chrono::seconds(5));
  ASSERT_TRUE(go_on.has_value());
  EXPECT_EQ(go_on->status, 100);
  ASSERT_TRUE(c.send(body));
  const auto answer = c.read_reply();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  // A refused head gets its refusal at once, and no leave.
  Connection d(port());
  ASSERT_TRUE(
      d.send("POST /api/armor HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
             "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  EXPECT_EQ(d.read_reply(std::chrono::seconds(5))->status, 415);
}

TEST_F(PlaygroundHttp, StatusRoutesAnswerTheirFixedRecords) {
  EXPECT_EQ(get(port(), "/health").body, R"({"status":"ok","version":"1.0.0"})");
  EXPECT_EQ(get(port(), "/health?x=1").body, R"({"status":"ok","version":"1.0.0"})");
  EXPECT_EQ(
      get(port(), "/api/version").body,
      R"({"ok":true,"provider":"liboqs","suites":["PQ3","PQ5","PQ5-SLH","MTE-PQ5"],"version":"1.2.0"})");
  const Json doctor = get(port(), "/api/doctor").json();
  EXPECT_EQ(doctor["ok"], true);
  EXPECT_EQ(doctor["provider"], "liboqs");
  EXPECT_EQ(doctor["provider_available"], true);
  const std::vector<std::string> names = {"PQC Provider", "KEM (ML-KEM-1024)",
                                          "Signature (ML-DSA-87)", "AEAD (AES-256-GCM)",
                                          "KDF (Argon2id)"};
  ASSERT_EQ(doctor["checks"].size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(doctor["checks"][i]["name"], names[i]);
    EXPECT_EQ(doctor["checks"][i]["status"], "ok");
  }
  EXPECT_EQ(doctor["checks"][0]["detail"], "liboqs");
  EXPECT_EQ(doctor["checks"][1]["detail"], "ML-KEM-1024 key encapsulation");
  EXPECT_EQ(doctor["checks"][2]["detail"], "ML-DSA-87 digital signatures");
  EXPECT_EQ(doctor["checks"][3]["detail"],
            "AES-256-GCM authenticated encryption, computed in software");
  EXPECT_EQ(doctor["checks"][4]["detail"], "Argon2id key derivation");
}

TEST_F(PlaygroundHttp, ThePageIsTheSourcePageWithTheVersionInItsTwoPlaces) {
  std::string expected = read_file(std::string(QUVAR_SOURCE_DIR) + "/../page/index.html");
  std::size_t slots = 0;
  for (std::size_t at; (at = expected.find("@QUVAR_VERSION@")) != std::string::npos; ++slots) {
    expected.replace(at, 15, "1.2.0");
  }
  EXPECT_EQ(slots, 2u);
  const HttpReply page = get(port(), "/");
  EXPECT_EQ(page.body, expected);
  EXPECT_EQ(page.body.find("@QUVAR_VERSION@"), std::string::npos);
  // Nothing is loaded from outside the page.
  for (const char* outside : {"<script src", "<link ", "http://", "https://", "@import"}) {
    EXPECT_EQ(page.body.find(outside), std::string::npos) << outside;
  }
}

TEST_F(PlaygroundHttp, ArmorWrapsAnyBytesUnderTheNamedLabel) {
  struct Case {
    std::string type, label;
  };
  const std::vector<Case> cases = {
      {"private-key", "QUVAR PRIVATE KEY"}, {"private_key", "QUVAR PRIVATE KEY"},
      {"public-key", "QUVAR PUBLIC KEY"},   {"public_key", "QUVAR PUBLIC KEY"},
      {"certificate", "QUVAR CERTIFICATE"}, {"message", "QUVAR MESSAGE"},
      {"signature", "QUVAR SIGNATURE"},
  };
  for (const Case& c : cases) {
    const Json armored = post(port(), "/api/armor", {{"data_b64", "AAEC"}, {"armor_type", c.type}});
    EXPECT_EQ(armored["armored"],
              "-----BEGIN " + c.label + "-----\nAAEC\n-----END " + c.label + "-----\n")
        << c.type;
    const Json back = post(port(), "/api/dearmor", {{"armored", armored["armored"]}});
    EXPECT_EQ(
        back,
        Json({{"armor_type", c.label}, {"data_b64", "AAEC"}, {"error", nullptr}, {"ok", true}}))
        << c.type;
  }
  EXPECT_EQ(post(port(), "/api/armor", {{"data_b64", ""}, {"armor_type", "message"}})["armored"],
            "-----BEGIN QUVAR MESSAGE-----\n-----END QUVAR MESSAGE-----\n");
  // 100 bytes: lines of 64 Base64 characters.
  const std::string hundred(136, 'A');
  const Json long_one =
      post(port(), "/api/armor", {{"data_b64", hundred}, {"armor_type", "message"}});
  EXPECT_EQ(long_one["armored"], "-----BEGIN QUVAR MESSAGE-----\n" + hundred.substr(0, 64) + "\n" +
                                     hundred.substr(64, 64) + "\n" + hundred.substr(128) +
                                     "\n-----END QUVAR MESSAGE-----\n");
}

TEST_F(PlaygroundHttp, ArmorAndDearmorFailuresAreAnswersNotRefusals) {
  struct Case {
    std::string name, target;
    Json body;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"type in capitals",
       "/api/armor",
       {{"data_b64", "AAEC"}, {"armor_type", "Message"}},
       "Unknown armor type: Message"},
      {"Base64 checked before the type",
       "/api/armor",
       {{"data_b64", "AAE"}, {"armor_type", "nothing"}},
       "Invalid base64: "},
      {"Base64 with a line feed",
       "/api/armor",
       {{"data_b64", "AAEC\n"}, {"armor_type", "message"}},
       "Invalid base64: "},
      {"Base64 without padding",
       "/api/armor",
       {{"data_b64", "AAE"}, {"armor_type", "message"}},
       "Invalid base64: "},
      {"no BEGIN line",
       "/api/dearmor",
       {{"armored", "AAEC"}},
       "Dearmor failed: malformed key: missing BEGIN armor line"},
      {"mismatched labels",
       "/api/dearmor",
       {{"armored", "-----BEGIN QUVAR MESSAGE-----\nAAEC\n-----END QUVAR SIGNATURE-----\n"}},
       "Dearmor failed: "},
  };
  for (const Case& c : cases) {
    const HttpReply r = exchange(port(), "POST", c.target, c.body.dump(), kJson);
    ASSERT_EQ(r.status, 200) << c.name;
    const Json j = r.json();
    EXPECT_EQ(j["ok"], false) << c.name;
    EXPECT_EQ(j["error"].get<std::string>().rfind(c.error_prefix, 0), 0u)
        << c.name << ": " << j["error"];
    if (c.target == "/api/armor") {
      EXPECT_EQ(r.body.rfind(R"({"armored":null,"error":")", 0), 0u) << r.body;
    } else {
      EXPECT_EQ(r.body.rfind(R"({"armor_type":null,"data_b64":null,"error":")", 0), 0u) << r.body;
    }
  }
}

TEST_F(PlaygroundHttp, ContainerInspectionNeedsAContainer) {
  struct Case {
    std::string name;
    Json body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty Base64",
       {{"container_b64", ""}},
       "Container inspect failed: malformed container: data too short: 0 bytes (need at least "
       "149)"},
      {"wrong magic",
       {{"container_b64", std::string(200, 'A')}},
       "Container inspect failed: malformed container: bad magic: not a QUVAR container"},
      {"invalid Base64", {{"container_b64", "A"}}, "Invalid base64: Invalid input length: 1"},
      {"Base64 wins over armor",
       {{"container_b64", "A"}, {"container_armored", "x"}},
       "Invalid base64: Invalid input length: 1"},
      {"bad armor",
       {{"container_armored", "x"}},
       "Dearmor failed: malformed key: missing BEGIN armor line"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post(port(), "/api/container/inspect", c.body),
              Json({{"error", c.error}, {"ok", false}}))
        << c.name;
  }
}

}  // namespace
}  // namespace quvar::testing
