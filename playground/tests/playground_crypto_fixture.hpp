/*
 * Shares one served program across a test suite and builds key bundles through its
 * /api/keys/generate route, caching each by name in a static map so every test in the suite reuses
 * the same keys. Tests fetch a bundle, then call encrypt() or decrypt(), which start from a
 * default request body and overwrite it key by key with the caller's extras. TearDownTestSuite
 * runs the base class teardown and then empties the cache, so a later suite makes its bundles
 * again.
 */
#pragma once
// The fixture shared by the playground's key, encryption, decryption and signature route tests:
// a served program and bundles made through its routes.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "playground_support.hpp"
#include "quvar/common/base64.hpp"
#include "quvar/common/hex.hpp"
#include "quvar/crypto/identity.hpp"
#include "quvar/crypto/wrap.hpp"
#include "quvar/format/certificate.hpp"
#include "quvar/format/key_files.hpp"
#include "quvar/format/tau_file.hpp"
#include "quvar/format/timestamp.hpp"
#include "support/tty_session.hpp"

namespace quvar::testing::playground_crypto {

namespace fs = std::filesystem;

// The records returned by one keygen call plus the passphrase that wraps them; qtau stays a Json
// so a null field in the reply can be tested with is_null().
struct Bundle {
  std::string qkey, qpub;
  Json qtau;  // null unless MTE-PQ5
  std::string fingerprint, key_id, passphrase;
};

class PlaygroundCrypto : public SharedPlaygroundServer {
 protected:
  // The base teardown runs first; the cache is cleared after it so no bundle made for this suite
  // is handed to the next one.
  static void TearDownTestSuite() {
    SharedPlaygroundServer::TearDownTestSuite();
    bundles_.clear();
  }

  static Json call(const std::string& route, const Json& body) { return post(port(), route, body); }

  // One bundle per name, made by the route on first use: "pq3", "pq5", "pq5-slh", "mte-pq5"
  // belong to alice (passphrase "pw"); "bob" is another PQ5 holder.
  static const Bundle& bundle(const std::string& name) {
    // A name already in the cache returns the stored bundle without another keygen call.
    auto it = bundles_.find(name);
    if (it != bundles_.end()) return it->second;
    const bool bob = name == "bob";
    Bundle b;
    b.passphrase = bob ? "bob pw" : "pw";
    // For every name but "bob" the name itself goes out as the suite, so "pq5-slh" reaches the
    // route as that string; "bob" gets suite pq5 under another subject and passphrase.
    const Json r =
        call("/api/keys/generate", {{"subject", bob ? "bob@example.org" : "alice@example.org"},
                                    {"suite", bob ? "pq5" : name},
                                    {"passphrase", b.passphrase}});
    // Throws rather than caching a bundle with empty records.
    if (r["ok"] != true) throw std::runtime_error("keygen: " + r.dump());
    b.qkey = r["qkey"];
    b.qpub = r["qpub"];
    b.qtau = r["qtau"];
    b.fingerprint = r["fingerprint"];
    b.key_id = r["key_id"];
    // std::map keeps references valid across later inserts, so the references tests hold stay good
    // until TearDownTestSuite clears the map.
    return bundles_.emplace(name, std::move(b)).first->second;
  }

  // Extras replace defaults key by key: {"plaintext", nullptr} replaces "hello" with null, and
  // {"recipient_qpub", ...} swaps the recipient.
  static Json encrypt(const Bundle& to, Json extra = Json::object()) {
    Json body = {{"plaintext", "hello"}, {"recipient_qpub", to.qpub}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    return call("/api/encrypt/text", body);
  }
  static Json decrypt(const Bundle& with, Json extra) {
    Json body = {{"recipient_qkey", with.qkey}, {"passphrase", with.passphrase}};
    for (auto& [k, v] : extra.items()) body[k] = v;
    return call("/api/decrypt/text", body);
  }

  // Changes one field without recomputing the fingerprint, so tests use it to build records whose
  // stored fingerprint no longer fits their contents; the two-space dump matches how key files are
  // printed.
  static std::string edited(const std::string& record, const std::string& key, const Json& value) {
    Json j = Json::parse(record);
    j[key] = value;
    return j.dump(2);
  }

  static inline std::map<std::string, Bundle> bundles_;
};

inline const std::vector<std::string> kSuites = {"pq3", "pq5", "pq5-slh", "mte-pq5"};
// The suite names the routes report back for each bundle name.
inline const std::map<std::string, std::string> kDisplay = {
    {"pq3", "PQ3"}, {"pq5", "PQ5"}, {"pq5-slh", "PQ5-SLH"}, {"mte-pq5", "MTE-PQ5"}};

}  // namespace quvar::testing::playground_crypto
