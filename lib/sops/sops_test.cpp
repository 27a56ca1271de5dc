/*
 * Runs decryption end to end on files sealed on the spot. The fixture has the age programs make
 * identities and seal a random data key, an Encryptor seals sample documents with that key, and
 * the tests then vary the document, the rules or a fake environment and check the value or error
 * that comes back. An Encryptor gathers the MAC while it encrypts, so metadata has to be made
 * after the values, and a file that should decrypt needs an Encryptor that has encrypted nothing
 * else. Fixture tests are skipped where age, or gpg for the PGP ones, is not installed.
 */
#include "lib/sops/sops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>

#include "lib/sops/age.hpp"
#include "lib/sops/document.hpp"
#include "lib/sops/pgp.hpp"
#include "lib/sops/testing.hpp"

namespace korvatine::sops {
namespace {

using testing::Encryptor;
using testing::readFile;
using testing::run;
using testing::TempDir;
using testing::writeFile;

// Already in the form normaliseTimestamp produces, so the same text serves as the written time and
// as the additional data when a test seals a MAC by hand.
constexpr const char* kLastModified = "2024-05-06T07:08:09Z";

// Command output ends in a line break, which must not become part of the recipient given to age as
// an argument.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Holds each value type, an empty text, a null, lists and nested mappings. "zeta" stands before
// "alpha", so sorting the keys would show. 1.5e300 enters the hash as a plain decimal of 301
// digits, since floats are rendered without an exponent.
Value sampleDocument() {
  return Value::parse(R"({
    "database": {"user": "admin", "password": "s3cr3t-pass", "port": 5432, "ratio": 0.25,
                 "enabled": true, "off": false, "empty": "", "nothing": null},
    "hosts": ["a.example.test", "b.example.test"],
    "servers": [{"name": "one", "weight": -3}, {"name": "two", "weight": 1.5e300}],
    "note_unencrypted": "visible",
    "count_unencrypted": 7,
    "script_unencrypted": "echo hi\necho there\n",
    "multiline": "line one\nline two",
    "unicode": "café ✓",
    "zeta": 1,
    "alpha": 2
  })");
}

// A data key sealed for an identity by the age program, and documents sealed
// with that key by the test's own encryptor.
class SopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function only; a derived SetUp has to ask IsSkipped() before it
    // goes on.
    if (!testing::haveProgram("age") || !testing::haveProgram("age-keygen"))
      GTEST_SKIP() << "age and age-keygen are needed";
    ASSERT_EQ(run({"age-keygen", "-o", dir.file("key.txt")}), 0);
    // The second argument of run gives extra environment entries, and the third names the file
    // that receives the output.
    ASSERT_EQ(run({"age-keygen", "-y", dir.file("key.txt")}, {}, dir.file("key.pub")), 0);
    // A second identity to which nothing is sealed, for the tests where no recipient matches.
    ASSERT_EQ(run({"age-keygen", "-o", dir.file("other.txt")}), 0);
    recipient = trim(readFile(dir.file("key.pub")));
    // 32 bytes is the one length that dataKey accepts.
    dataKey = testing::randomBytes(32);
    writeFile(dir.file("datakey"), dataKey);
    // The -a option writes the armored form, which can stand as text in the "enc" field.
    ASSERT_EQ(run({"age", "-a", "-r", recipient, "-o", dir.file("datakey.age"), dir.file("datakey")}), 0);
    ageEnc = readFile(dir.file("datakey.age"));
    // The default for the tests; those about key lookup replace or clear env.
    env["SOPS_AGE_KEY_FILE"] = dir.file("key.txt");
  }

  Options options() const {
    Options o;
    // The lambda reads env when it is called, so later changes to env are seen, and the Options
    // must not outlive the fixture. The real process environment is not consulted, which keeps a
    // developer's own keys out of the results.
    o.lookupEnv = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return o;
  }

  // The encrypted document with its metadata, before it is written out.
  Value sealed(const Value& plain, Encryptor& enc) {
    // The order matters: encrypt feeds the MAC that metadata then seals.
    Value doc = enc.encrypt(plain);
    doc["sops"] = enc.metadata(recipient, ageEnc, kLastModified);
    return doc;
  }

  static std::string render(const Value& doc, Format format) {
    return format == Format::Json ? doc.dump(4) : testing::toYaml(doc);
  }

  TempDir dir;
  std::string recipient;
  std::string dataKey;
  std::string ageEnc;
  // The fake environment that options() serves; a name missing here is unset for the library.
  std::map<std::string, std::string> env;
};

TEST_F(SopsTest, DecryptsYamlAndJsonToTypedValuesInKeyOrder) {
  for (Format format : {Format::Yaml, Format::Json}) {
    SCOPED_TRACE(format == Format::Yaml ? "yaml" : "json");
    // Made anew for each format, because a second document through the same Encryptor would add to
    // the first one's MAC.
    Encryptor enc(dataKey);
    std::string text = render(sealed(sampleDocument(), enc), format);
    // Checks the input itself: if the password were still readable in the file, the round trip
    // would prove nothing about decryption.
    ASSERT_FALSE(contains(text, "s3cr3t-pass"));
    ASSERT_TRUE(contains(text, "visible"));
    auto out = decrypt(text, format, options());
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, sampleDocument());
    EXPECT_EQ(out->dump(), sampleDocument().dump());  // same order, same number forms
    // Sealed values are text in the file, so these types come from the "type" field of each value.
    EXPECT_TRUE((*out)["database"]["port"].is_number_integer());
    EXPECT_TRUE((*out)["database"]["ratio"].is_number_float());
    EXPECT_TRUE((*out)["database"]["enabled"].is_boolean());
    EXPECT_FALSE(out->contains("sops"));
  }
}

TEST_F(SopsTest, EncryptionRulesDecideWhichValuesAreInClear) {
  // public_name stays in clear under all five rules, so the edit further down always hits a clear
  // value. Under the "password" expression, password_hint and both nested passwords are sealed,
  // while the numbers stay in clear.
  const Value plain = Value::parse(R"({
    "db_secret": {"password": "pw1", "port": 1},
    "public_name": "shown", "public_list": [1, 2],
    "password_hint": "pw2", "other": {"password": "pw3", "size": 2.5}
  })");
  struct Case {
    std::string name;
    std::function<void(Encryptor&)> rule;
  };
  // An Encryptor starts with an unencrypted suffix. The other rules clear it first, because
  // readMetadata refuses a file with more than one rule.
  std::vector<Case> cases = {
      {"unencrypted suffix", [](Encryptor& e) { e.unencryptedSuffix = "_name"; }},
      {"encrypted suffix", [](Encryptor& e) { e.unencryptedSuffix.clear(); e.encryptedSuffix = "_secret"; }},
      {"unencrypted regex", [](Encryptor& e) { e.unencryptedSuffix.clear(); e.unencryptedRegex = "public"; }},
      {"encrypted regex", [](Encryptor& e) { e.unencryptedSuffix.clear(); e.encryptedRegex = "password"; }},
      {"encrypted regex, MAC over encrypted values only", [](Encryptor& e) {
         e.unencryptedSuffix.clear();
         e.encryptedRegex = "password";
         e.macOnlyEncrypted = true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Encryptor enc(dataKey);
    c.rule(enc);
    Value doc = sealed(plain, enc);
    auto out = decrypt(render(doc, Format::Yaml), Format::Yaml, options());
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, plain);

    // A clear value is covered by the MAC unless only encrypted values are.
    doc["public_name"] = "changed";
    // The text is rendered again from the edited document; the sealed values and the MAC inside it
    // are the old ones.
    auto changed = decrypt(render(doc, Format::Yaml), Format::Yaml, options());
    if (enc.macOnlyEncrypted) {
      // With mac_only_encrypted the clear value was not hashed, so the edit passes and the new
      // text comes back.
      ASSERT_TRUE(changed) << changed.error().message();
      EXPECT_EQ((*changed)["public_name"], "changed");
    } else {
      // Clear: the MAC no longer matches; encrypted: a clear text where a sealed value belongs.
      ASSERT_FALSE(changed);
    }
  }
}

TEST_F(SopsTest, ChangedFilesFailAndErrorsHoldNoSecrets) {
  struct Case {
    std::string name;
    std::function<void(Value&)> change;
    Error want;
  };
  // "data:" has five characters, so + 6 is the second base64 character. An "A" becomes "B" and
  // anything else becomes "A", so the character changes in either case and the GCM tag no longer
  // fits.
  auto flipData = [](Value& v) {
    std::string s = v.get<std::string>();
    std::size_t at = s.find("data:") + 6;
    s[at] = s[at] == 'A' ? 'B' : 'A';
    v = s;
  };
  // Has the right key but is not the one that encrypts the document. A MAC it seals opens
  // correctly and then fails the comparison, which is a different path from a MAC that does not
  // open.
  Encryptor other(dataKey);
  // The wanted error tells which check catches the change. A value altered or moved to another key
  // fails its own tag during the walk. Removal, reordering and edits to clear values leave the
  // tags intact and are noticed only through the MAC.
  std::vector<Case> cases = {
      {"encrypted value changed", [&](Value& d) { flipData(d["database"]["password"]); }, ErrValueDecryption},
      {"values swapped between keys",
       [](Value& d) { std::swap(d["database"]["user"], d["database"]["password"]); }, ErrValueDecryption},
      {"key renamed",
       [](Value& d) {
         // The mapping is rebuilt to keep the order, so the new name is the only change. The value
         // was sealed for "database:password:" and is now opened with "database:passwd:".
         Value db = Value::object();
         for (auto& [k, v] : d["database"].items()) db[k == "password" ? "passwd" : k] = v;
         d["database"] = db;
       },
       ErrValueDecryption},
      {"clear value changed", [](Value& d) { d["note_unencrypted"] = "edited"; }, ErrMacMismatch},
      {"value removed", [](Value& d) { d.erase("hosts"); }, ErrMacMismatch},
      {"keys reordered",
       [](Value& d) {
         // Moves zeta behind alpha. Both values still open, but the hashed text now ends in "21"
         // instead of "12".
         Value z = d["zeta"];
         d.erase("zeta");
         d["zeta"] = z;
       },
       ErrMacMismatch},
      {"lastmodified changed", [](Value& d) { d["sops"]["lastmodified"] = "2024-05-06T07:08:10Z"; }, ErrMacMismatch},
      {"MAC of other content",
       [&](Value& d) { d["sops"]["mac"] = other.seal(std::string(128, '0'), "str", kLastModified); }, ErrMacMismatch},
      {"MAC sealed with another key",
       [&](Value& d) { d["sops"]["mac"] = Encryptor(std::string(32, 'k')).seal("00", "str", kLastModified); },
       ErrMacMismatch},
  };
  for (Format format : {Format::Yaml, Format::Json}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Encryptor enc(dataKey);
      Value doc = sealed(sampleDocument(), enc);
      // Applied after sealing, so the file carries the seals and the MAC of the unchanged
      // document.
      c.change(doc);
      auto out = decrypt(render(doc, format), format, options());
      ASSERT_FALSE(out);
      EXPECT_TRUE(out.error().is(c.want)) << out.error().message();
      // These are clear-text values of the sample, and an error message must not repeat them even
      // when it names their path.
      for (const char* secret : {"s3cr3t-pass", "admin", "café"}) EXPECT_FALSE(contains(out.error().message(), secret));
    }
  }
}

TEST_F(SopsTest, MalformedFilesFailClearly) {
  struct Case {
    std::string name;
    std::function<void(Value&)> change;
    std::string want;
  };
  // Seals single values with the right key and path, so that the tag fits and the failure comes
  // from the type or the content.
  Encryptor sealer(dataKey);
  // The bad values are met during the walk and the metadata faults before it, so each case ends
  // before the MAC is compared, and no case has to repair it.
  std::vector<Case> cases = {
      {"value left in clear", [](Value& d) { d["database"]["user"] = "admin"; },
       "the value at \"database:user:\" is not in the SOPS encrypted format"},
      {"number in an encrypted place", [](Value& d) { d["database"]["port"] = 5432; },
       "the value at \"database:port:\" should be encrypted but is a number"},
      {"MAC missing", [](Value& d) { d["sops"].erase("mac"); }, "metadata \"mac\" is missing"},
      {"bad lastmodified", [](Value& d) { d["sops"]["lastmodified"] = "yesterday"; }, "is not an RFC 3339 time"},
      {"two rules", [](Value& d) { d["sops"]["encrypted_regex"] = "x"; }, "only one of unencrypted_suffix"},
      {"bad regex", [](Value& d) {
         // The default suffix has to go, or the file would fail for having two rules before the
         // expression is compiled.
         d["sops"].erase("unencrypted_suffix");
         d["sops"]["unencrypted_regex"] = "(";
       },
       "\"unencrypted_regex\" is not a valid regular expression"},
      {"unknown type", [&](Value& d) { d["database"]["user"] = sealer.seal("x", "weird", "database:user:"); },
       "the value at \"database:user:\" has the unknown type \"weird\""},
      {"value that does not read as its type",
       [&](Value& d) { d["database"]["user"] = sealer.seal("12a", "int", "database:user:"); },
       "the value at \"database:user:\" does not read as its type int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Encryptor enc(dataKey);
    Value doc = sealed(sampleDocument(), enc);
    c.change(doc);
    auto out = decrypt(render(doc, Format::Yaml), Format::Yaml, options());
    ASSERT_FALSE(out);
    EXPECT_TRUE(contains(out.error().message(), c.want)) << out.error().message();
    // The first case puts "admin" in clear where a sealed value belongs; the message names its
    // path only.
    EXPECT_FALSE(contains(out.error().message(), "admin"));
  }

  // Valid YAML without a "sops" key, so parsing succeeds and the missing metadata is what fails.
  auto plain = decrypt("a: 1\n", Format::Yaml, options());
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().is(ErrNotEncrypted));
  auto broken = decrypt("a: [1\n", Format::Yaml, options());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(contains(broken.error().message(), "malformed YAML")) << broken.error().message();
  // The reader refuses the repeated key before the empty metadata is looked at.
  auto dup = decrypt(R"({"a": "x", "a": "y", "sops": {}})", Format::Json, options());
  ASSERT_FALSE(dup);
  EXPECT_TRUE(contains(dup.error().message(), "duplicate JSON key \"a\"")) << dup.error().message();
  // The text breaks off inside a string; the parse error must not quote the piece it had read.
  auto badJson = decrypt(R"({"password": "hunter2)", Format::Json, options());
  ASSERT_FALSE(badJson);
  EXPECT_TRUE(contains(badJson.error().message(), "malformed JSON")) << badJson.error().message();
  EXPECT_FALSE(contains(badJson.error().message(), "hunter2"));
}

TEST_F(SopsTest, FindsAgeIdentitiesWhereSopsLooks) {
  const std::string key = readFile(dir.file("key.txt"));
  const std::string otherKey = readFile(dir.file("other.txt"));
  std::string keyData;  // a piece of the secret key, which no error may show
  // The key file can hold other lines beside the key, so the one with the prefix is searched for.
  std::istringstream lines(key);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("AGE-SECRET-KEY-1")) keyData = line.substr(20, 20);
  ASSERT_FALSE(keyData.empty());
  // The working key is placed under both default locations, and each case below sets only the
  // variable that leads to one of them.
  std::filesystem::create_directories(dir.file("xdg/sops/age"));
  writeFile(dir.file("xdg/sops/age/keys.txt"), key);
  std::filesystem::create_directories(dir.file("home/.config/sops/age"));
  writeFile(dir.file("home/.config/sops/age/keys.txt"), key);
  writeFile(dir.file("other-file.txt"), otherKey);

  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    // For a failing case, a piece of text the message must contain.
    std::string wantError;  // empty: decrypts
    // When left empty, only the text and ErrNoDataKey are checked.
    Error wantIs{};
  };
  // In "every source is tried" the inline identity does not fit and the file's does, so a loader
  // that stopped at the first source would fail. For the foreign identity the message has to name
  // the file's recipient, which comes from labels().
  std::vector<Case> cases = {
      {"inline identities", {{"SOPS_AGE_KEY", key}}, ""},
      {"identities file", {{"SOPS_AGE_KEY_FILE", dir.file("key.txt")}}, ""},
      {"default file under XDG_CONFIG_HOME", {{"XDG_CONFIG_HOME", dir.file("xdg")}}, ""},
      {"default file under HOME", {{"HOME", dir.file("home")}}, ""},
      {"every source is tried",
       {{"SOPS_AGE_KEY", otherKey}, {"SOPS_AGE_KEY_FILE", dir.file("key.txt")}}, ""},
      {"nothing configured", {}, "set SOPS_AGE_KEY_FILE", ErrNoAgeIdentity},
      {"empty variables count as unset", {{"SOPS_AGE_KEY", ""}, {"SOPS_AGE_KEY_FILE", ""}}, "set SOPS_AGE_KEY_FILE",
       ErrNoAgeIdentity},
      {"HOME without a keys file", {{"HOME", dir.file("nowhere")}}, "set SOPS_AGE_KEY_FILE", ErrNoAgeIdentity},
      {"missing identities file", {{"SOPS_AGE_KEY_FILE", dir.file("missing.txt")}}, "reading SOPS_AGE_KEY_FILE"},
      {"identity of someone else", {{"SOPS_AGE_KEY_FILE", dir.file("other-file.txt")}}, recipient,
       age::ErrNoIdentityMatched},
      {"not an identity", {{"SOPS_AGE_KEY", "AGE-SECRET-KEY-1NOPE"}}, "SOPS_AGE_KEY line 1: not an age X25519"},
  };
  // Sealed once for the whole table, since the cases differ only in the environment.
  Encryptor enc(dataKey);
  std::string text = render(sealed(sampleDocument(), enc), Format::Yaml);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the fixture's environment entirely, including the SOPS_AGE_KEY_FILE set by SetUp.
    env = c.env;
    auto out = decrypt(text, Format::Yaml, options());
    if (c.wantError.empty()) {
      ASSERT_TRUE(out) << out.error().message();
      EXPECT_EQ(*out, sampleDocument());
      continue;
    }
    ASSERT_FALSE(out);
    // dataKey puts ErrNoDataKey first among the causes, so it is found whatever the specific
    // reason was.
    EXPECT_TRUE(out.error().is(ErrNoDataKey)) << out.error().message();
    if (!c.wantIs.empty()) {
      EXPECT_TRUE(out.error().is(c.wantIs)) << out.error().message();
    }
    EXPECT_TRUE(contains(out.error().message(), c.wantError)) << out.error().message();
    EXPECT_FALSE(contains(out.error().message(), keyData));
    // A malformed identity might be a mistyped real key, so its text must not be echoed either.
    EXPECT_FALSE(contains(out.error().message(), "NOPE"));
  }
}

TEST_F(SopsTest, CloudKeyServicesFailNamingTheService) {
  struct Case {
    const char* field;
    Value entry;
    std::string service;
  };
  // The entries are made up. readMetadata checks only that the list is not empty and does not look
  // inside.
  std::vector<Case> cases = {
      {"kms", {{"arn", "arn:aws:kms:eu-west-1:111122223333:key/x"}, {"enc", "AQICAH"}}, "AWS KMS"},
      {"gcp_kms", {{"resource_id", "projects/p/locations/global/keyRings/r/cryptoKeys/k"}, {"enc", "CiQA"}}, "GCP KMS"},
      {"azure_kv", {{"vault_url", "https://v.vault.azure.net"}, {"name", "k"}, {"enc", "abc"}}, "Azure Key Vault"},
      {"hc_vault", {{"vault_address", "http://127.0.0.1:8200"}, {"key_name", "k"}, {"enc", "vault:v1:x"}},
       "HashiCorp Vault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    Encryptor enc(dataKey);
    Value doc = enc.encrypt(sampleDocument());
    // With an empty recipient there is no age entry, which leaves the cloud service as the only
    // possible route.
    doc["sops"] = enc.metadata("", "", kLastModified);
    doc["sops"][c.field] = Value::array({c.entry});
    auto out = decrypt(render(doc, Format::Yaml), Format::Yaml, options());
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(ErrNoDataKey));
    // The whole message is compared, which shows that the service is the one reason given and that
    // no age or PGP reason is added.
    EXPECT_EQ(out.error().message(),
              "sops: cannot decrypt the data key: " + c.service + " keys cannot be used here (the service is not reachable)");
  }

  // Beside a usable age key, a cloud key does not matter.
  Encryptor enc(dataKey);
  Value doc = sealed(sampleDocument(), enc);
  doc["sops"]["kms"] = Value::array({cases[0].entry});
  // The age key opens the file, so the reason about the service is dropped with the rest.
  auto out = decrypt(render(doc, Format::Json), Format::Json, options());
  ASSERT_TRUE(out) << out.error().message();

  // Without an age identity both reasons are given.
  env.clear();
  // Reasons are joined in the order age, PGP, services, so one message tells the user about each
  // route that was closed.
  auto both = decrypt(render(doc, Format::Json), Format::Json, options());
  ASSERT_FALSE(both);
  EXPECT_TRUE(contains(both.error().message(), "age: no identity configured: set SOPS_AGE_KEY_FILE")) << both.error().message();
  EXPECT_TRUE(contains(both.error().message(), "AWS KMS keys cannot be used here")) << both.error().message();

  // Reusing enc spoils the MAC of this file, which does not matter here: dataKey refuses key
  // groups before it tries a key, long before the MAC is compared.
  Value groups = sealed(sampleDocument(), enc);
  groups["sops"]["key_groups"] = Value::array({Value::object(), Value::object()});
  auto shamir = decrypt(render(groups, Format::Json), Format::Json, options());
  ASSERT_FALSE(shamir);
  EXPECT_TRUE(contains(shamir.error().message(), "key groups (Shamir secret sharing) are not supported"));
}

// A file written by hand: YAML typing of clear values, comments (also SOPS's
// encrypted comments), anchors, and every value type with its MAC rendering.
TEST_F(SopsTest, ReadsYamlAsSopsDoesAndRestoresEveryValueType) {
  // seal only wraps a value and does not add it to the MAC, so the test lists the hashed parts by
  // hand. This keeps the expected rendering independent of the library's own macBytes.
  Encryptor enc(dataKey);
  std::string text =
      "# a comment\n"
      "hex_unencrypted: 0x1F\n"
      "oct_unencrypted: 0o17\n"
      "exp_unencrypted: 1e3   # trailing comment\n"
      "yes_unencrypted: yes\n"
      "tilde_unencrypted: ~\n"
      "quoted_unencrypted: \"123\"\n"
      "tagged_unencrypted: !!str 42\n"
      "neginf_unencrypted: -.inf\n"
      "anchor_unencrypted: &a [x, y]\n"
      "alias_unencrypted: *a\n"
      "#ENC[AES256_GCM,data:Zm9v,iv:YmFy,tag:YmF6YmF6YmF6YmF6YmF6Yg==,type:comment]\n"
      "raw: " + enc.seal("raw bytes", "bytes", "raw:") + "\n"
      "num: " + enc.seal("-42", "int", "num:") + "\n"
      "plus: '" + enc.seal("+7", "int", "plus:") + "'\n"
      "dec: \"" + enc.seal("2.50", "float", "dec:") + "\"\n"
      "flag: " + enc.seal("False", "bool", "flag:") + "\n"
      "t: " + enc.seal("t", "bool", "t:") + "\n"
      "nested:\n"
      "    list:\n"
      "        - " + enc.seal("first", "str", "nested:list:") + "\n"
      "        - key: " + enc.seal("deep", "str", "nested:list:key:") + "\n";
  // What SOPS hashes: each value as its type prints it, in document order.
  for (const char* part : {"31", "15", "1000", "yes", "123", "42", "-Inf", "x", "y", "x", "y", "raw bytes", "-42", "7",
                           "2.5", "False", "True", "first", "deep"})
    enc.addToMac(part);
  // Comes after the parts were added, because metadata seals the MAC gathered so far. The parts
  // show the rendering: 0x1F is hashed as "31", 0o17 as "15", 1e3 as "1000", +7 as "7" and a
  // sealed "t" as "True". The alias repeats "x" and "y", and the null adds nothing.
  text += testing::toYaml(Value{{"sops", enc.metadata(recipient, ageEnc, kLastModified)}});

  auto out = decrypt(text, Format::Yaml, options());
  ASSERT_TRUE(out) << out.error().message();
  Value want = Value::parse(R"({"hex_unencrypted": 31, "oct_unencrypted": 15, "exp_unencrypted": 1000.0,
    "yes_unencrypted": "yes", "tilde_unencrypted": null, "quoted_unencrypted": "123", "tagged_unencrypted": "42",
    "neginf_unencrypted": 0, "anchor_unencrypted": ["x", "y"], "alias_unencrypted": ["x", "y"],
    "raw": "raw bytes", "num": -42, "plus": 7, "dec": 2.5, "flag": false, "t": true,
    "nested": {"list": ["first", {"key": "deep"}]}})");
  // JSON has no way to write infinity, so the 0 in the text above only holds the key's place in
  // the order.
  want["neginf_unencrypted"] = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(*out, want);
  EXPECT_EQ(out->dump(), want.dump());
  // 1e3 has a whole value but is written as a float, and it must stay one.
  EXPECT_TRUE((*out)["exp_unencrypted"].is_number_float());
}

// The MAC opens only if the library turns the written time into exactly the bound one. The
// fraction is cut off, +00:00 becomes Z, and +02:00 stays as it is instead of being converted to
// UTC.
TEST_F(SopsTest, MacIsBoundToLastModifiedAsGoPrintsIt) {
  struct Case {
    std::string written;  // in the file
    std::string bound;    // what the MAC was sealed with
  };
  for (const Case& c : std::vector<Case>{{"2024-05-06T07:08:09.123456Z", "2024-05-06T07:08:09Z"},
                                         {"2024-05-06T07:08:09+00:00", "2024-05-06T07:08:09Z"},
                                         {"2024-05-06T09:08:09+02:00", "2024-05-06T09:08:09+02:00"}}) {
    SCOPED_TRACE(c.written);
    Encryptor enc(dataKey);
    Value doc = enc.encrypt(sampleDocument());
    // The fourth argument is the time used for sealing the MAC, where it differs from the one
    // written to the file.
    doc["sops"] = enc.metadata(recipient, ageEnc, c.written, c.bound);
    auto out = decrypt(render(doc, Format::Yaml), Format::Yaml, options());
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, sampleDocument());
  }
}

TEST_F(SopsTest, MacCoversEveryDocumentOfAYamlStream) {
  // One Encryptor for both documents, so the MAC is the hash of "one" followed by "two".
  Encryptor enc(dataKey);
  Value first = enc.encrypt(Value{{"a", "one"}});
  Value second = enc.encrypt(Value{{"b", "two"}});
  // Taken after both documents were encrypted; each of them carries the same copy.
  Value md = enc.metadata(recipient, ageEnc, kLastModified);
  first["sops"] = md;
  second["sops"] = md;
  std::string text = testing::toYaml(first) + "---\n" + testing::toYaml(second);
  auto docs = decryptDocuments(text, Format::Yaml, options());
  ASSERT_TRUE(docs) << docs.error().message();
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ((*docs)[0], (Value{{"a", "one"}}));
  EXPECT_EQ((*docs)[1], (Value{{"b", "two"}}));
  // Returns the first document, yet the second one is still read and hashed, otherwise the MAC
  // could not match.
  auto firstOnly = decrypt(text, Format::Yaml, options());
  ASSERT_TRUE(firstOnly);
  EXPECT_EQ(*firstOnly, (Value{{"a", "one"}}));

  // With the second document cut off, the hash covers "one" alone and no longer fits.
  auto cut = decrypt(testing::toYaml(first), Format::Yaml, options());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is(ErrMacMismatch));
}

// The extension is taken from the file name and not from a directory, and its case matters, so
// "secrets.YAML" is an error. An empty optional stands for that error.
TEST(SopsFormat, FollowsTheFileExtension) {
  struct Case {
    std::string path;
    std::optional<Format> want;
  };
  for (const Case& c : std::vector<Case>{{"secrets.yaml", Format::Yaml},
                                         {"dir.json/secrets.yml", Format::Yaml},
                                         {"a/b/secrets.json", Format::Json},
                                         {"secrets.txt", std::nullopt},
                                         {"secrets", std::nullopt},
                                         {"secrets.YAML", std::nullopt}}) {
    auto f = formatForPath(c.path);
    EXPECT_EQ(f ? std::optional<Format>(*f) : std::nullopt, c.want) << c.path;
  }
}

// Words such as "yes" and "on", dates, and digits with underscores stay text. 007 is decimal 7,
// and only lower-case 0x and 0o mark a base. The largest unsigned 64-bit number is still a number,
// while hex and octal values beyond 64 bits stay text.
TEST(SopsYamlTyping, PlainScalarsFollowTheCoreSchema) {
  using detail::resolvePlainScalar;
  struct Case {
    std::string text;
    Value want;
  };
  for (const Case& c : std::vector<Case>{
           {"", nullptr},           {"~", nullptr},       {"Null", nullptr},      {"TRUE", true},
           {"False", false},        {"yes", "yes"},       {"on", "on"},           {"0", 0},
           {"-17", -17},            {"+17", 17},          {"007", 7},             {"0o17", 15},
           {"0x1f", 31},            {"0X1F", "0X1F"},     {"1_000", "1_000"},     {"1.5", 1.5},
           {".5", 0.5},             {"-1.", -1.0},        {"1e3", 1000.0},        {"1E-2", 0.01},
           {"1e", "1e"},            {".", "."},           {"1.2.3", "1.2.3"},     {"+.inf", HUGE_VAL},
           {"2024-01-02", "2024-01-02"},                  {"18446744073709551615", 18446744073709551615ull},
           {"0x1ffffffffffffffff", "0x1ffffffffffffffff"}, {"0o7777777777777777777777", "0o7777777777777777777777"},
       }) {
    Value got = resolvePlainScalar(c.text);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(got.type_name(), c.want.type_name()) << c.text;
  }
  // NaN is not equal to itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(resolvePlainScalar(".NaN").get<double>()));
}

// A data key sealed by gpg for a key made in a throwaway GNUPGHOME; the
// library reads the exported secret key from memory.
class SopsPgpTest : public SopsTest {
 protected:
  void SetUp() override {
    SopsTest::SetUp();
    // The base class skips by returning from its own SetUp, so without this test the gpg setup
    // would still run.
    if (IsSkipped()) return;
    if (!testing::haveProgram("gpg") || !testing::haveProgram("gpgconf")) GTEST_SKIP() << "gpg is needed";
    gnupg = dir.file("gnupg");
    std::filesystem::create_directories(gnupg);
    // gpg expects its home directory to be closed to other users.
    std::filesystem::permissions(gnupg, std::filesystem::perms::owner_all);
    gpgEnv = {"GNUPGHOME=" + gnupg};
  }
  void TearDown() override {
    // gpg starts an agent for this home in the background; it is stopped before the temporary
    // directory goes away. gnupg is empty when the setup was skipped, and then there is nothing to
    // stop.
    if (!gnupg.empty()) run({"gpgconf", "--kill", "gpg-agent"}, gpgEnv);
  }

  // Makes a key and returns its fingerprint; an empty passphrase leaves it unprotected.
  std::string makeKey(const std::string& uid, const std::string& passphrase) {
    // Batch mode with loopback pinentry takes the passphrase from the command line, so no dialog
    // can block the test.
    EXPECT_EQ(run({"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", passphrase, "--quick-gen-key", uid,
                   "future-default", "default", "never"},
                  gpgEnv),
              0);
    EXPECT_EQ(run({"gpg", "--batch", "--with-colons", "--list-keys", uid}, gpgEnv, dir.file("colons")), 0);
    std::istringstream lines(readFile(dir.file("colons")));
    // The first "fpr:" line belongs to the primary key. The fingerprint sits between the last two
    // colons: "fpr:::::::::ABCD:" has 17 characters, the search from index 15 backwards finds the
    // colon at 11, and the text from 12 without the final colon is "ABCD".
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("fpr:")) return line.substr(0, line.size() - 1).substr(line.rfind(':', line.size() - 2) + 1);
    return "";
  }

  std::string exportSecret(const std::string& uid, const std::string& passphrase) {
    EXPECT_EQ(run({"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", passphrase, "--armor",
                   "--export-secret-keys", uid},
                  gpgEnv, dir.file("secret.asc")),
              0);
    return readFile(dir.file("secret.asc"));
  }

  std::string sealForPgp(const std::string& uid) {
    // --yes lets a second call overwrite datakey.asc, which a test that seals for two keys needs.
    // The trust model keeps gpg from stopping over whether the recipient is trusted.
    EXPECT_EQ(run({"gpg", "--batch", "--yes", "--trust-model", "always", "--armor", "-r", uid, "-o", dir.file("datakey.asc"),
                   "--encrypt", dir.file("datakey")},
                  gpgEnv),
              0);
    return readFile(dir.file("datakey.asc"));
  }

  Value pgpFile(const std::string& enc, const std::string& fp) {
    Encryptor e(dataKey);
    Value doc = e.encrypt(sampleDocument());
    // No age entry is written, so only the PGP route can open the file.
    doc["sops"] = e.metadata("", "", kLastModified);
    // "fp" is only a label for messages; the key is found from the message in "enc". A test can
    // therefore put any text here.
    doc["sops"]["pgp"] = Value::array({Value{{"created_at", kLastModified}, {"enc", enc}, {"fp", fp}}});
    return doc;
  }

  std::string gnupg;
  std::vector<std::string> gpgEnv;
};

TEST_F(SopsPgpTest, DecryptsWithAnArmoredSecretKeyFromMemory) {
  const std::string uid = "Sops Test <sops@example.test>";
  std::string fp = makeKey(uid, "");
  ASSERT_FALSE(fp.empty());
  std::string secret = exportSecret(uid, "");
  ASSERT_TRUE(contains(secret, "BEGIN PGP PRIVATE KEY BLOCK"));
  std::string text = render(pgpFile(sealForPgp(uid), fp), Format::Yaml);

  writeFile(dir.file("secret-ring.asc"), secret);
  for (const auto& source : std::vector<std::map<std::string, std::string>>{
           {{"SOPS_PGP_KEY", secret}}, {{"SOPS_PGP_KEY_FILE", dir.file("secret-ring.asc")}}}) {
    // Drops the age variable as well, and each round leaves exactly one PGP source set.
    env = source;
    auto out = decrypt(text, Format::Yaml, options());
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, sampleDocument());
  }

  // The file still has a PGP entry, so the complaint has to be about the missing key and name the
  // variable to set.
  env.clear();
  auto none = decrypt(text, Format::Yaml, options());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrNoPgpKey)) << none.error().message();
  EXPECT_TRUE(contains(none.error().message(), "SOPS_PGP_KEY_FILE")) << none.error().message();
}

TEST_F(SopsPgpTest, RefusesOtherAndProtectedKeys) {
  const std::string mine = "Mine <mine@example.test>";
  const std::string locked = "Locked <locked@example.test>";
  std::string fp = makeKey(mine, "");
  makeKey(locked, "s3cret-phrase");
  std::string text = render(pgpFile(sealForPgp(mine), fp), Format::Yaml);

  // The only key offered is the locked one, while the file is sealed for the other. The result is
  // "no secret key", not "protected", because the locked key does not match this message.
  env = {{"SOPS_PGP_KEY", exportSecret(locked, "s3cret-phrase")}};
  auto other = decrypt(text, Format::Yaml, options());
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is(pgp::ErrNoSecretKey)) << other.error().message();
  // labels() adds the file's fingerprints, so the user learns which key is wanted.
  EXPECT_TRUE(contains(other.error().message(), fp)) << other.error().message();

  // The same environment with a file sealed for the locked key: now the key matches and its
  // passphrase is what stops it.
  std::string lockedText = render(pgpFile(sealForPgp(locked), "LOCKED"), Format::Yaml);
  auto protectedKey = decrypt(lockedText, Format::Yaml, options());
  ASSERT_FALSE(protectedKey);
  EXPECT_TRUE(protectedKey.error().is(pgp::ErrProtectedKey)) << protectedKey.error().message();

  // Text that is not a key ring has to be reported as unreadable keys, not as a key that does not
  // match.
  env = {{"SOPS_PGP_KEY", "not a key"}};
  auto garbage = decrypt(text, Format::Yaml, options());
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(contains(garbage.error().message(), "PGP: cannot read the secret keys")) << garbage.error().message();
}

}  // namespace
}  // namespace korvatine::sops
