// encrypt text / file and their enc twins through the built program. The containers written
// are opened again with the recipient's secret through the format library, so every test
// checks what a recipient would actually get.
#include "encrypt_command_fixture.hpp"

namespace quvar::testing::encrypt_e2e {
namespace {

// ---- encrypt text ----

TEST_F(EncryptTest, TextToFileOpensForTheRecipientAndPrintsTheSummary) {
  // The three spellings of the command behave alike: same lines, same kind of container.
  std::optional<std::string> first_stdout;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"encrypt", "text"}, {"enc", "text"}, {"seal"}}) {
    SCOPED_TRACE(command.front());
    fs::remove(tmp() / "msg.quvar");
    auto args = command;
    args.insert(args.end(),
                {"-r", arg(alice().pub_path), "--text", "Hello Alice!", "--out", "msg.quvar"});
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string container = read_file(tmp() / "msg.quvar");
    const Opened o = open_as(container, alice());
    EXPECT_EQ(o.plaintext(), "Hello Alice!");
    EXPECT_EQ(o.parsed.suite_id, 0x0101);
    EXPECT_FALSE(o.message.is_signed);
    EXPECT_EQ(o.message.sender_fingerprint.hex(), kZeroFingerprint);
    EXPECT_EQ(o.message.recipient_fingerprint.hex(), alice().key.fingerprint);
    EXPECT_FALSE(inspect(container)->has_mte_envelope);

    const std::string table =
        cli::render_table({{"Recipient", "alice@example.org"},
                           {"Suite", "PQ5"},
                           {"Size", std::to_string(container.size()) + " bytes"},
                           {"Signed", "no"}},
                          false);
    EXPECT_EQ(r.out, green("Encrypted to msg.quvar") + "\n" + table + "\n");
    if (first_stdout) {
      EXPECT_EQ(r.out, *first_stdout);
    }
    first_stdout = r.out;
  }
}

TEST_F(EncryptTest, TextWithoutOutWritesTheContainerAloneToStandardOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> before, after;
    bool armored;
  };
  const std::vector<Case> cases = {
      {"plain", {}, {}, false},
      {"json asks for no summary without --out", {}, {"--json"}, false},
      {"global json", {"--json"}, {}, false},
      {"armor", {}, {"--armor"}, true},
      // --stdout wins over --out: the file is not written and nothing follows the container.
      {"stdout beats out", {}, {"--stdout", "--out", "never.quvar", "--json"}, false},
      {"stdout beats out, armored", {"-q"}, {"--stdout", "--armor", "-o", "never.quvar"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.before;
    args.insert(args.end(), {"encrypt", "text", "-r", arg(alice().pub_path), "-t", "hi"});
    args.insert(args.end(), c.after.begin(), c.after.end());
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(open_as(r.out, alice()).plaintext(), "hi");
    if (c.armored) {
      EXPECT_EQ(r.out.rfind("-----BEGIN QUVAR MESSAGE-----\n", 0), 0u);
      EXPECT_TRUE(r.out.ends_with("-----END QUVAR MESSAGE-----\n"));
    } else {
      EXPECT_EQ(r.out.rfind("QUVAR", 0), 0u);  // raw; open_as refuses trailing bytes
    }
    EXPECT_FALSE(fs::exists(tmp() / "never.quvar"));
    EXPECT_FALSE(fs::exists(tmp() / "never.quvar.tmp"));
  }
}

TEST_F(EncryptTest, TextPlaintextComesFromTextElseStandardInput) {
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string stdin_data;
    std::string plaintext;
  };
  const std::vector<Case> cases = {
      {"empty text", {"--text", ""}, "", ""},
      {"text wins over stdin", {"--text", "from arg", "--stdin"}, "from stdin", "from arg"},
      {"stdin flag, empty input", {"--stdin"}, "", ""},
      {"stdin flag", {"--stdin"}, std::string("a\0b\n", 4), std::string("a\0b\n", 4)},
      {"no flag still reads stdin", {}, "piped", "piped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"encrypt", "text", "-r", arg(alice().pub_path)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run(args, input(c.stdin_data));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(open_as(r.out, alice()).plaintext(), c.plaintext);
  }

  const auto none = run({"encrypt", "text", "-r", arg(alice().pub_path)});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "error: no input: use --text <text> or --stdin\n");
}

TEST_F(EncryptTest, TextSummaryAsJsonAndUnderQuiet) {
  const std::vector<std::string> base = {
      "encrypt", "text", "-r", arg(alice().pub_path), "-t", "payload", "-o", "m.asc", "--armor"};
  auto with = [&](std::vector<std::string> extra, bool global_first = false) {
    std::vector<std::string> args = base;
    if (global_first)
      args.insert(args.begin(), extra.begin(), extra.end());
    else
      args.insert(args.end(), extra.begin(), extra.end());
    fs::remove(tmp() / "m.asc");
    return run(args);
  };

  const auto json = with({"--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::string armored = read_file(tmp() / "m.asc");
  const Opened o = open_as(armored, alice());
  EXPECT_EQ(o.plaintext(), "payload");
  const std::string line = green("Encrypted to m.asc") + "\n";
  ASSERT_EQ(json.out.rfind(line, 0), 0u) << json.out;
  // size_bytes is the container before armoring.
  const Json expected = {{"out", "m.asc"},
                         {"recipient", "alice@example.org"},
                         {"signed", false},
                         {"size_bytes", o.message.total_size},
                         {"suite", "PQ5"}};
  EXPECT_EQ(json.out.substr(line.size()), expected.dump(2) + "\n");
  EXPECT_LT(o.message.total_size, armored.size());

  const auto global_json = with({"--json"}, true);
  ASSERT_EQ(global_json.status, 0) << global_json.err;
  EXPECT_EQ(Json::parse(global_json.out.substr(line.size()))["out"], "m.asc");

  const auto quiet_json = with({"-q", "--json"});
  ASSERT_EQ(quiet_json.status, 0) << quiet_json.err;
  EXPECT_EQ(Json::parse(quiet_json.out)["suite"], "PQ5");  // the JSON alone, no green line
  EXPECT_EQ(quiet_json.out.find("Encrypted"), std::string::npos);

  const auto quiet = with({"--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(open_as(read_file(tmp() / "m.asc"), alice()).plaintext(), "payload");
}

TEST_F(EncryptTest, TextRefusesAnExistingOutUnlessTheGlobalForceIsGiven) {
  write_file(tmp() / "m.quvar", "keep me");
  const std::vector<std::string> args = {"encrypt", "text", "-r", arg(alice().pub_path),
                                         "-t",      "new",  "-o", "m.quvar"};
  const auto refused = run(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: file already exists: m.quvar. Use --force to overwrite.\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(read_file(tmp() / "m.quvar"), "keep me");

  for (const auto& force : {std::vector<std::string>{"-f"}, {"--force"}}) {
    auto forced = args;
    if (force.front() == "-f")
      forced.insert(forced.begin(), "-f");
    else
      forced.push_back("--force");
    write_file(tmp() / "m.quvar", "keep me");
    const auto r = run(forced);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(open_as(read_file(tmp() / "m.quvar"), alice()).plaintext(), "new");
  }
}

// ---- encrypt file ----

TEST_F(EncryptTest, FileWritesBesideTheInputUnderItsDefaultName) {
  write_file(tmp() / "report.pdf", std::string("%PDF\0\xff binary", 12));
  const mode_t old_umask = ::umask(027);
  const auto r = run({"encrypt", "file", "-r", arg(alice().pub_path), "-i", "report.pdf"});
  ::umask(old_umask);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, green("Encrypted to report.pdf.quvar") + "\n");
  EXPECT_EQ(r.err, "");
  const fs::path out = tmp() / "report.pdf.quvar";
  EXPECT_EQ(open_as(read_file(out), alice()).plaintext(), std::string("%PDF\0\xff binary", 12));
  EXPECT_EQ(mode_of(out), 0640u);  // 0666 less the umask
  EXPECT_FALSE(fs::exists(tmp() / "report.pdf.quvar.tmp"));
}

TEST_F(EncryptTest, FileArmorReplacesTheExtensionAndWritesOnlyTheArmoredCopy) {
  struct Case {
    std::string name;
    std::vector<std::string> out;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"default name", {}, "report.pdf.quvar.asc"},
      {"explicit out", {"-o", "x.bin"}, "x.quvar.asc"},
      {"out without extension", {"--out", "plain"}, "plain.quvar.asc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "report.pdf", "quarterly numbers");
    std::vector<std::string> args = {"enc", "file",       "-r",     arg(alice().pub_path),
                                     "-i",  "report.pdf", "--armor"};
    args.insert(args.end(), c.out.begin(), c.out.end());
    RunOptions o;
    o.cwd = dir.path();
    const auto r = run(args, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, green("Encrypted (armored) to " + c.written) + "\n");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"report.pdf", c.written};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    const std::string armored = read_file(dir.path() / c.written);
    EXPECT_EQ(armored.rfind("-----BEGIN QUVAR MESSAGE-----\n", 0), 0u);
    EXPECT_EQ(open_as(armored, alice()).plaintext(), "quarterly numbers");
  }
}

TEST_F(EncryptTest, FileJsonReportsWhatWasWritten) {
  write_file(tmp() / "data.zip", std::string(1000, 'z'));
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string out;
    bool green_line;
  };
  const std::vector<Case> cases = {
      {"own json", {"--json"}, "data.zip.quvar", true},
      {"global json before", {}, "data.zip.quvar", true},
      {"quiet keeps the json", {"--json", "-q"}, "data.zip.quvar", false},
      {"armored path", {"--json", "--armor"}, "data.zip.quvar.asc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tmp() / "data.zip.quvar");
    fs::remove(tmp() / "data.zip.quvar.asc");
    std::vector<std::string> args = {"encrypt", "file",    "-r", arg(alice().pub_path),
                                     "-i",      "data.zip"};
    if (c.extra.empty()) args.insert(args.begin(), "--json");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Opened o = open_as(read_file(tmp() / c.out), alice());
    const std::string line =
        green("Encrypted" + std::string(c.out.ends_with(".asc") ? " (armored)" : "") + " to " +
              c.out) +
        "\n";
    std::string json_text = r.out;
    if (c.green_line) {
      ASSERT_EQ(r.out.rfind(line, 0), 0u) << r.out;
      json_text = r.out.substr(line.size());
    }
    const Json expected = {{"ciphertext_bytes", o.message.total_size},
                           {"input", "data.zip"},
                           {"out", c.out},
                           {"plaintext_bytes", 1000},
                           {"recipient", "alice@example.org"},
                           {"signed", false},
                           {"suite", "PQ5"}};
    EXPECT_EQ(json_text, expected.dump(2) + "\n");
  }
}

TEST_F(EncryptTest, FileRefusesAnExistingOutputUnlessForced) {
  write_file(tmp() / "in.txt", "fresh");
  const std::vector<std::string> base = {"encrypt", "file",   "-r", arg(alice().pub_path),
                                         "-i",      "in.txt", "-o", "out.quvar"};
  write_file(tmp() / "out.quvar", "old");
  const auto refused = run(base);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error: file already exists: out.quvar. Use --force to overwrite.\n");
  EXPECT_EQ(read_file(tmp() / "out.quvar"), "old");

  // The armored target is what counts with --armor.
  write_file(tmp() / "out.quvar.asc", "old armor");
  auto armored = base;
  armored.push_back("--armor");
  const auto refused_armor = run(armored);
  EXPECT_EQ(refused_armor.err,
            "error: file already exists: out.quvar.asc. Use --force to overwrite.\n");
  EXPECT_EQ(read_file(tmp() / "out.quvar.asc"), "old armor");

  for (const std::string where : {"own", "global"}) {
    SCOPED_TRACE(where);
    auto args = base;
    if (where == "own")
      args.push_back("--force");
    else
      args.insert(args.begin(), "-f");
    write_file(tmp() / "out.quvar", "old");
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(open_as(read_file(tmp() / "out.quvar"), alice()).plaintext(), "fresh");
  }
}

TEST_F(EncryptTest, FileInputThatCannotBeRead) {
  fs::create_directory(tmp() / "a-directory");
  for (const auto& [input, shown] :
       {std::pair<std::string, std::string>{"missing.txt", "missing.txt"},
        {"a-directory", "a-directory"},
        {"bad\xff.txt", "bad\uFFFD.txt"}}) {
    SCOPED_TRACE(shown);
    const auto r = run({"encrypt", "file", "-r", arg(alice().pub_path), "-i", input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to read input file: " + shown + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(tmp() / "missing.txt.quvar"));
}

}  // namespace
}  // namespace quvar::testing::encrypt_e2e
