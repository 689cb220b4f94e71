// container inspect through the built program.
#include "container_fixture.hpp"

namespace quvar::testing::container_e2e {
namespace {

// ---- container inspect ----

TEST_F(ContainerTest, TextReportShowsTheHeaderFieldByField) {
  // default_rows() is the table the fixture's default layout must produce.
  write_file(tmp() / "msg.quvar", Layout{}.bytes());
  const std::string expected = heading("QuvAr Container: msg.quvar") + table(default_rows());
  // -i and --input are interchangeable, and --hex leaves the text report unchanged.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"container", "inspect", "-i", "msg.quvar"},
        {"container", "inspect", "--input", "msg.quvar", "--hex"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
  }
}

TEST_F(ContainerTest, HeaderMapAndShowOffsetsAddTheFieldMap) {
  write_file(tmp() / "msg.quvar", Layout{}.bytes());
  const std::string expected = heading("QuvAr Container: msg.quvar") + table(default_rows()) +
                               "\n" + heading("Header Field Map:") + kDefaultMap;
  // --show-offsets gives exactly the --header-map output.
  for (const std::string flag : {"--header-map", "--show-offsets"}) {
    SCOPED_TRACE(flag);
    const RunResult r = run({"container", "inspect", "-i", "msg.quvar", flag});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

TEST_F(ContainerTest, JsonHasTheTwentyThreeKeysAndNothingElse) {
  write_file(tmp() / "msg.quvar", Layout{}.bytes());
  const std::string expected = default_json().dump(2) + "\n";
  // The JSON must be the same whether --json comes before or after the command. --header-map and
  // --show-offsets add nothing to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"container", "inspect", "-i", "msg.quvar", "--json"},
        {"--json", "container", "inspect", "-i", "msg.quvar"},
        {"container", "inspect", "-i", "msg.quvar", "--json", "--header-map", "--show-offsets"}}) {
    SCOPED_TRACE(args.back());
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
  }
}

TEST_F(ContainerTest, FlagsMarkerAndSuiteRows) {
  // Each case sets flags, marker and suite in the header and lists the five rows they change.
  // has_sig and has_cert follow flag bits 0x01 and 0x02.
  struct Case {
    std::uint8_t flags;
    bool marker;
    std::uint16_t suite;
    std::string flags_row, marker_row, suite_row, has_sig, has_cert;
  };
  // 0x07 is 0x01|0x02|0x04 and reads SIGNED, CERT, MOCK in that order. 0xf8 sets none of those
  // three bits, so it reads "(none)" and both yes/no rows stay no. The unknown suite 0x00ff is
  // named UNKNOWN(0x00ff) and then also given its id.
  const std::vector<Case> cases = {
      {0x00, true, 0x0100, "0x00 (none)", "present at 0x7d", "PQ3 (0x0100)", "no", "no"},
      {0x02, true, 0x0102, "0x02 (CERT)", "present at 0x7d", "PQ5-SLH (0x0102)", "no", "yes"},
      {0x07, false, 0x0101, "0x07 (SIGNED, CERT, MOCK)", "MISSING", "PQ5 (0x0101)", "yes", "yes"},
      {0xf8, true, 0x00ff, "0xf8 (none)", "present at 0x7d", "UNKNOWN(0x00ff) (0x00ff)", "no",
       "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags_row);
    Layout l;
    l.flags = c.flags;
    // Without the marker the row reads MISSING; with it, the row gives the offset, which is 0x7d
    // in every case here.
    l.marker = c.marker;
    l.suite = c.suite;
    write_file(tmp() / "c.quvar", l.bytes());
    // The indices into default_rows() are 2 flags, 4 suite, 11 marker, 14 signature and 15
    // certificate. Every other row must match the default.
    std::vector<cli::TableRow> rows = default_rows();
    rows[2].second = c.flags_row;
    rows[4].second = c.suite_row;
    rows[11].second = c.marker_row;
    rows[14].second = c.has_sig;
    rows[15].second = c.has_cert;
    const RunResult r = run({"container", "inspect", "-i", "c.quvar"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, heading("QuvAr Container: c.quvar") + table(rows));
  }
}

TEST_F(ContainerTest, MteEnvelopeAddsASecondTable) {
  struct Case {
    std::string payload;
    std::vector<cli::TableRow> mte_rows;
    Json count, policy;
  };
  // Policy ids 0, 1 and 2 have names, and any other id, such as 9, prints as "unknown (9)". The
  // second table follows the first directly, with no heading or blank line.
  const std::vector<Case> cases = {
      {envelope(8, 0),
       {{"MTE envelope", "present"}, {"MTE sections", "8"}, {"MTE policy", "default"}},
       8,
       0},
      {envelope(4, 1),
       {{"MTE envelope", "present"}, {"MTE sections", "4"}, {"MTE policy", "archive"}},
       4,
       1},
      {envelope(16, 2),
       {{"MTE envelope", "present"}, {"MTE sections", "16"}, {"MTE policy", "high-assurance"}},
       16,
       2},
      {envelope(1, 9),
       {{"MTE envelope", "present"}, {"MTE sections", "1"}, {"MTE policy", "unknown (9)"}},
       1,
       9},
      // Long enough for an envelope but without its magic: present, nothing more known.
      {envelope(8, 0, "XXXX"), {{"MTE envelope", "present"}}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mte_rows.back().second);
    Layout l;
    // Suite 0x0200 names MTE-PQ5. The flags are cleared and the tail emptied, so the signature row
    // reads no.
    l.suite = 0x0200;
    l.flags = 0;
    l.payload = c.payload;
    l.tail = "";
    write_file(tmp() / "m.quvar", l.bytes());
    std::vector<cli::TableRow> rows = default_rows();
    rows[2].second = "0x00 (none)";
    rows[4].second = "MTE-PQ5 (0x0200)";
    // Row 6 reads 204 bytes in every case, so this length does not change with section count or
    // policy.
    rows[6].second = "204 bytes";
    rows[14].second = "no";
    RunResult r = run({"container", "inspect", "-i", "m.quvar"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, heading("QuvAr Container: m.quvar") + table(rows) + table(c.mte_rows));

    r = run({"container", "inspect", "-i", "m.quvar", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["has_mte_envelope"], true);
    // When the envelope magic is missing, count and policy are JSON null while has_mte_envelope
    // stays true.
    EXPECT_EQ(j["mte_section_count"], c.count);
    EXPECT_EQ(j["mte_policy_id"], c.policy);
  }
}

TEST_F(ContainerTest, OtherSuitesNeverShowAnEnvelope) {
  Layout l;
  l.payload = envelope(8, 0);  // an envelope's bytes, but the header names PQ5
  write_file(tmp() / "p.quvar", l.bytes());
  RunResult r = run({"container", "inspect", "-i", "p.quvar"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The header's suite, not the payload bytes, decides whether an envelope is looked for, so no
  // MTE row appears at all.
  EXPECT_EQ(r.out.find("MTE"), std::string::npos);
  r = run({"container", "inspect", "-i", "p.quvar", "--json"});
  const Json j = Json::parse(r.out);
  // The three MTE keys stay in the JSON, as false and null, rather than being left out.
  EXPECT_EQ(j["has_mte_envelope"], false);
  EXPECT_TRUE(j["mte_section_count"].is_null());
  EXPECT_TRUE(j["mte_policy_id"].is_null());
}

TEST_F(ContainerTest, RealSealedContainersAreReported) {
  // A real provider seals an MTE-PQ5 container, so the report is checked against bytes the format
  // layer actually writes.
  auto provider = provider::select_provider();
  ASSERT_TRUE(provider.ok());
  auto keys = (*provider)->kem_keypair(crypto::SuiteId::MtePq5);
  ASSERT_TRUE(keys.ok());
  Fingerprint fp;
  // Filling the recipient fingerprint with 0xab makes it come back as "ab" repeated 32 times.
  std::fill(fp.begin(), fp.end(), 0xab);
  std::array<std::uint8_t, 32> seed;
  seed.fill(0x07);
  const std::string text = "a real message";
  format::SealRequest request;
  request.recipient_kem_public_key = keys->public_key;
  request.recipient_fingerprint = fp;
  request.plaintext = as_bytes(text);
  request.provider = provider->get();
  request.decoding_seed = format::View32(seed);
  request.binding_fingerprint = fp;
  // section_count 8 must come back as mte_section_count 8.
  request.section_count = 8;
  request.suite_id = crypto::SuiteId::MtePq5;
  auto sealed = format::seal_container(request);
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  write_file(tmp() / "real.quvar", std::string(as_text(*sealed)));

  const RunResult r = run({"container", "inspect", "-i", "real.quvar", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["suite_name"], "MTE-PQ5");
  EXPECT_EQ(j["kem_ct_len"], 1568);  // Kyber1024
  // total_size must equal the length of the sealed buffer.
  EXPECT_EQ(j["total_size"], sealed->size());
  EXPECT_EQ(j["recipient_fingerprint"], repeat_hex("ab", 32));
  // The request names no sender, and the report shows the sender fingerprint as 32 zero bytes.
  EXPECT_EQ(j["sender_fingerprint"], repeat_hex("00", 32));
  EXPECT_EQ(j["quvc_present"], true);
  EXPECT_EQ(j["has_signature"], false);
  EXPECT_EQ(j["mte_section_count"], 8);
  // The request sets no policy, and the report gives policy id 0.
  EXPECT_EQ(j["mte_policy_id"], 0);
}

TEST_F(ContainerTest, ArmoredContainersAreDecodedWhateverTheLabel) {
  const std::string raw = Layout{}.bytes();
  // The container is armored under the PublicKey label yet still inspected as a container, because
  // the label is not checked against the content.
  write_file(tmp() / "msg.quvar.asc",
             format::armor_encode(as_bytes(raw), format::ArmorKind::PublicKey));
  RunResult r = run({"container", "inspect", "-i", "msg.quvar.asc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, heading("QuvAr Container: msg.quvar.asc") + table(default_rows()));
  r = run({"container", "inspect", "-i", "msg.quvar.asc", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, default_json().dump(2) + "\n");
}

TEST_F(ContainerTest, RefusalsNameTheirCause) {
  Layout bad_magic;
  std::string bad_magic_bytes = bad_magic.bytes();
  // Changing byte 4 is enough to fail the magic check while the length stays valid.
  bad_magic_bytes[4] = 'X';
  // 148 bytes is one short of the 149-byte minimum named in the error.
  write_file(tmp() / "short.quvar", Layout{}.bytes().substr(0, 148));
  write_file(tmp() / "magic.quvar", bad_magic_bytes);
  write_file(tmp() / "empty.quvar", "");
  // The armor body holds a 0xe9 byte, which is refused as invalid UTF-8 before any dearmoring.
  write_file(tmp() / "latin1.asc",
             "-----BEGIN QUVAR MESSAGE-----\n\xe9\n-----END QUVAR MESSAGE-----\n");
  // The BEGIN and END labels differ, so dearmoring fails and the error quotes both labels.
  write_file(tmp() / "mismatch.asc",
             "-----BEGIN QUVAR MESSAGE-----\naGVsbG8K\n-----END QUVAR SIGNATURE-----\n");
  // This is well-formed armor around 5 bytes. Dearmoring works, and the length check then reports
  // 5 bytes.
  write_file(tmp() / "hello.asc",
             format::armor_encode(as_bytes("hello"), format::ArmorKind::Message));
  // A directory fails at the read step, just like a missing file.
  fs::create_directory(tmp() / "adir");
  struct Case {
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"short.quvar",
       "inspect failed: malformed container: data too short: 148 bytes (need at least 149)"},
      {"empty.quvar",
       "inspect failed: malformed container: data too short: 0 bytes (need at least 149)"},
      {"magic.quvar", "inspect failed: malformed container: bad magic: not a QUVAR container"},
      {"latin1.asc", "file is not valid UTF-8"},
      {"mismatch.asc",
       "dearmor failed: malformed key: armor type mismatch: BEGIN 'QUVAR MESSAGE' vs END "
       "'QUVAR SIGNATURE'"},
      {"hello.asc",
       "inspect failed: malformed container: data too short: 5 bytes (need at least 149)"},
      {"missing.quvar", "failed to read missing.quvar"},
      {"adir", "failed to read adir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const RunResult r = run({"container", "inspect", "-i", c.input});
    // Every refusal exits with status 1, prints nothing on stdout and writes a single "error: "
    // line on stderr.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
  }
}

}  // namespace
}  // namespace quvar::testing::container_e2e
