// The server's own behaviour through real sockets: routing, the refusals in their order, the
// body limit, the common headers, keep-alive, and the routes that need no key.
#include <gtest/gtest.h>

#include <cstdio>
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

// A chunked armor request: `head_extra` among its headers, its body in chunks whose size lines
// carry `extension`, and `trailer` after the last one.
std::string chunked_armor(const std::string& head_extra, const std::vector<std::string>& chunks,
                          const std::string& extension, const std::string& trailer) {
  std::string r =
      "POST /api/armor HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n" +
      head_extra + "\r\n";
  char size[32];
  for (const std::string& chunk : chunks) {
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    r += size + extension + "\r\n" + chunk + "\r\n";
  }
  return r + "0" + extension + "\r\n" + trailer + "\r\n";
}

TEST_F(PlaygroundHttp, ChunkLinesAndTrailerShareTheHeadLimitWithTheHead) {
  const std::string body = R"({"data_b64":"AAEC","armor_type":"message"})";
  // The body a byte a chunk: each line is small, together they are not.
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  const std::string big_head = "X-Pad: " + std::string(10'000, 'h') + "\r\n";
  struct Case {
    std::string name, request;
    int status;
  };
  const std::vector<Case> cases = {
      {"small lines and trailer", chunked_armor("", {body}, ";a=b", "X-T: t\r\n"), 200},
      {"lines and trailer of a few KiB",
       chunked_armor(big_head, {body}, ";e=" + std::string(2'000, 'e'), "X-T: t\r\n"), 200},
      {"one extension over the limit",
       chunked_armor("", {body}, ";e=" + std::string(17'000, 'e'), ""), 400},
      {"a size padded with zeros over the limit",
       chunked_armor("", {}, "", "")
           .replace(chunked_armor("", {}, "", "").rfind("0\r\n\r\n"), 1, std::string(17'000, '0')),
       400},
      {"many lines, each small", chunked_armor("", bytes, ";e=" + std::string(400, 'e'), ""), 400},
      {"head and extension together",
       chunked_armor(big_head, {body}, ";e=" + std::string(7'000, 'e'), ""), 400},
      {"trailer over the limit",
       chunked_armor("", {body}, "", "X-T: " + std::string(17'000, 't') + "\r\n"), 431},
      {"many trailer fields",
       chunked_armor("", {body}, "",
                     [] {
                       std::string t;
                       for (int i = 0; i < 2'000; ++i) t += "X-" + std::to_string(i) + ": v\r\n";
                       return t;
                     }()),
       431},
      {"head and trailer together",
       chunked_armor(big_head, {body}, "", "X-T: " + std::string(7'000, 't') + "\r\n"), 431},
  };
  for (const Case& c : cases) {
    Connection conn(port());
    conn.send(c.request);  // the server may close before all of it is taken
    const auto reply = conn.read_reply();
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
    if (c.status != 200) {
      EXPECT_EQ(reply->header("content-type"), kText) << c.name;
      EXPECT_TRUE(conn.closed_by_server()) << c.name;
    }
  }
}

TEST_F(PlaygroundHttp, TransferCodingsOtherThanOneChunkedGet501) {
  const std::string body = R"({"data_b64":"AAEC","armor_type":"message"})";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  const std::string chunked_body = size + ("\r\n" + body + "\r\n0\r\n\r\n");
  struct Case {
    std::string name, headers, target;
    int status;
  };
  const std::vector<Case> cases = {
      {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", "/api/armor", 501},
      {"gzip alone", "Transfer-Encoding: gzip\r\n", "/api/armor", 501},
      {"deflate then chunked", "Transfer-Encoding: deflate,chunked\r\n", "/api/armor", 501},
      {"identity", "Transfer-Encoding: identity\r\n", "/api/armor", 501},
      {"chunked twice in one field", "Transfer-Encoding: chunked, chunked\r\n", "/api/armor", 501},
      {"chunked in two fields", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
       "/api/armor", 501},
      {"gzip in a field of its own", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       "/api/armor", 501},
      {"a coding the server does not know", "Transfer-Encoding: x-quvar\r\n", "/api/armor", 501},
      {"empty", "Transfer-Encoding: \r\n", "/api/armor", 501},
      {"before routing", "Transfer-Encoding: gzip, chunked\r\n", "/nope", 501},
      {"chunked in capitals", "Transfer-Encoding: CHUNKED\r\n", "/api/armor", 200},
      {"chunked with an empty element", "Transfer-Encoding: chunked, \r\n", "/api/armor", 200},
      {"chunked beside a length (a conflict)",
       "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "/api/armor", 400},
  };
  for (const Case& c : cases) {
    Connection conn(port());
    conn.send("POST " + c.target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
              c.headers + "\r\n" + chunked_body);
    const auto reply = conn.read_reply();
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
    if (c.status == 501) {
      EXPECT_EQ(reply->header("content-type"), kText) << c.name;
      expect_common_headers(*reply, c.name);
      // The body cannot be told from a next request.
      EXPECT_TRUE(conn.closed_by_server()) << c.name;
    }
  }
}

TEST_F(PlaygroundHttp, ATargetInAbsoluteFormIsRoutedByItsPath) {
  const std::string here = "http://127.0.0.1:" + std::to_string(port());
  const std::string health = R"({"status":"ok","version":"1.0.0"})";
  struct Case {
    std::string target;
    int status;
    std::string body;  // empty: not compared
  };
  const std::vector<Case> cases = {
      {here + "/health", 200, health},
      {here + "/health?x=1", 200, health},
      {"HTTP://example.org/health", 200, health},
      {"https://127.0.0.1/health", 200, health},
      {here, 200, ""},
      {here + "?x", 200, ""},
      {here + "/nope", 404, ""},
      {here + "/api/armor", 405, ""},
      {"health", 404, ""},
      {"ftp://127.0.0.1/health", 404, ""},
  };
  for (const Case& c : cases) {
    const HttpReply r = get(port(), c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
    if (c.target == here) {
      EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    }
  }
  const Json armored = Json::parse(exchange(port(), "POST", here + "/api/armor",
                                            R"({"data_b64":"AAEC","armor_type":"message"})", kJson)
                                       .body);
  EXPECT_EQ(armored["ok"], true);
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
  const auto go_on = c.read_reply();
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
  EXPECT_EQ(d.read_reply()->status, 415);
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
