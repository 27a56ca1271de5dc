/*
 * Checks age decryption against files that the real age and age-keygen programs make in a
 * temporary directory. The fixture creates two key pairs for a test and parses only the first into
 * identities, so the second plays the recipient whose key the reader lacks. Tests call encrypt()
 * to get the bytes of an age file, then pass them to decrypt() whole, edited or cut short, and
 * compare the plaintext or the kind of error. Without the two programs the tests are skipped.
 */
#include "lib/sops/age.hpp"

#include <gtest/gtest.h>

#include "lib/sops/testing.hpp"

namespace korvatine::sops::age {
namespace {

using sops::testing::readFile;
using sops::testing::run;
using sops::testing::TempDir;
using sops::testing::writeFile;

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Identities made by age-keygen, files made by age: the real programs.
class AgeProgramTest : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test sees a
  // half-built fixture. A fatal assertion here has the same effect, which is why the identities
  // can be moved out right after the check on ids.
  void SetUp() override {
    if (!sops::testing::haveProgram("age") || !sops::testing::haveProgram("age-keygen"))
      GTEST_SKIP() << "age and age-keygen are needed";
    ASSERT_EQ(run({"age-keygen", "-o", dir.file("key.txt")}), 0);
    ASSERT_EQ(run({"age-keygen", "-y", dir.file("key.txt")}, {}, dir.file("key.pub")), 0);
    ASSERT_EQ(run({"age-keygen", "-o", dir.file("other.txt")}), 0);
    ASSERT_EQ(run({"age-keygen", "-y", dir.file("other.txt")}, {}, dir.file("other.pub")), 0);
    // The line ending must go: the text is passed to age as one -r argument and compared with
    // recipient() character by character.
    recipient = trim(readFile(dir.file("key.pub")));
    otherRecipient = trim(readFile(dir.file("other.pub")));
    auto ids = parseIdentities(readFile(dir.file("key.txt")), "key.txt");
    ASSERT_TRUE(ids) << ids.error().message();
    identities = std::move(*ids);
  }

  // Encrypts `plain` with the age program for `recipients`.
  std::string encrypt(const std::string& plain, const std::vector<std::string>& recipients, bool armor) {
    // Calls share the paths "plain" and "enc", so each overwrites the files of the one before.
    // Earlier results stay valid because the bytes are returned by value.
    writeFile(dir.file("plain"), plain);
    std::vector<std::string> argv = {"age"};
    if (armor) argv.push_back("-a");
    for (const auto& r : recipients) argv.insert(argv.end(), {"-r", r});
    argv.insert(argv.end(), {"-o", dir.file("enc"), dir.file("plain")});
    // EXPECT and not ASSERT, since a fatal assertion can only stand in a function returning void.
    EXPECT_EQ(run(argv), 0);
    return readFile(dir.file("enc"));
  }

  TempDir dir;
  std::string recipient;
  std::string otherRecipient;
  // Holds the identity of key.txt alone; a test that needs the other one parses other.txt itself.
  std::vector<Identity> identities;
};

TEST_F(AgeProgramTest, IdentityGivesTheRecipientAgeKeygenPrints) {
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(identities[0].recipient(), recipient);
}

// With 3 * 65536 bytes the last chunk is a full one, while 200000 bytes make three full chunks and
// a last one of 3392. Both ends must be recognised as the end of the payload.
TEST_F(AgeProgramTest, DecryptsFilesOfEverySizeArmoredAndBinary) {
  // Sizes around the 64 KiB chunk: empty, one byte, exactly one chunk, one
  // byte more, and several chunks with a short last one.
  for (std::size_t size : {0u, 1u, 32u, 65536u, 65537u, 3u * 65536u, 200000u}) {
    std::string plain = sops::testing::randomBytes(size);
    for (bool armor : {false, true}) {
      SCOPED_TRACE(format("size %d armor %t", size, armor));
      std::string file = encrypt(plain, {recipient}, armor);
      EXPECT_EQ(isArmored(file), armor);
      auto out = decrypt(file, identities);
      ASSERT_TRUE(out) << out.error().message();
      EXPECT_EQ(out->bytes(), plain);
    }
  }
}

TEST_F(AgeProgramTest, FindsItsStanzaAmongSeveralRecipientsAndIdentities) {
  // The file also carries a stanza for a key that identities lacks, so failing to open one stanza
  // must not end the search.
  std::string file = encrypt("the data key", {otherRecipient, recipient}, true);
  auto out = decrypt(file, identities);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->bytes(), "the data key");

  // The matching identity may come second in the list as well.
  std::string onlyOther = encrypt("for the other", {otherRecipient}, false);
  auto both = parseIdentities(readFile(dir.file("key.txt")) + "\n" + readFile(dir.file("other.txt")), "keys");
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  auto out2 = decrypt(onlyOther, *both);
  ASSERT_TRUE(out2) << out2.error().message();
  EXPECT_EQ(out2->bytes(), "for the other");
}

TEST_F(AgeProgramTest, RefusesWithoutAMatchingIdentity) {
  std::string file = encrypt("secret", {otherRecipient}, true);
  auto out = decrypt(file, identities);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ErrNoIdentityMatched)) << out.error().message();
}

// The plaintext gives three full chunks and a last one of 100 bytes. The file is binary, so the
// offsets below point straight at header characters and payload bytes.
TEST_F(AgeProgramTest, DetectsChangedAndTruncatedFiles) {
  std::string plain = sops::testing::randomBytes(3 * 65536 + 100);
  const std::string file = encrypt(plain, {recipient}, false);
  // macLine is the newline before the dashes, so macLine + 1 starts the MAC line and macLine + 5
  // is the first character of the MAC. The payload begins after the newline that ends this line: a
  // 16-byte nonce, then the chunks, each with a 16-byte tag.
  std::size_t macLine = file.find("\n--- ");
  ASSERT_NE(macLine, std::string::npos);
  std::size_t payload = file.find('\n', macLine + 1) + 1;
  std::size_t stanzaBody = file.find('\n', file.find("-> X25519")) + 1;
  const std::size_t chunk = 65536 + 16;

  struct Case {
    std::string name;
    std::string data;
    Error want;
  };
  // The new character always differs from the old one and is valid base64, so a changed header
  // still parses and the failure comes from the cryptography, not from the syntax.
  auto flip = [&](std::size_t at) {
    std::string d = file;
    d[at] = d[at] == 'A' ? 'B' : 'A';
    return d;
  };
  // A changed wrapped key gives ErrNoIdentityMatched because the MAC key derives from the file
  // key, which no identity can then recover. The changed payload byte lies in the second chunk, so
  // the first still opens and decrypt must fail all the same. Dropping the last chunk leaves three
  // intact ones, but the third was not sealed as the final chunk and so cannot pass as the end.
  std::vector<Case> cases = {
      {"wrapped file key changed", flip(stanzaBody + 3), ErrNoIdentityMatched},
      {"header MAC changed", flip(macLine + 6), ErrAuthentication},
      {"stanza added", [&] {
         // The added stanza is well formed, with an empty body, and the real one still yields the
         // file key; only the header MAC can reveal the insertion.
         std::string d = file;
         d.insert(macLine + 1, "-> grease x\n\n");
         return d;
       }(), ErrAuthentication},
      {"payload nonce changed", flip(payload + 2), ErrAuthentication},
      {"payload byte changed", flip(payload + 16 + chunk + 5), ErrAuthentication},
      {"last chunk dropped", file.substr(0, payload + 16 + 3 * chunk), ErrAuthentication},
      {"data appended", file + "x", ErrAuthentication},
      {"payload missing", file.substr(0, payload), ErrAuthentication},
      {"not age at all", "hello\n", ErrMalformed},
      {"header cut short", file.substr(0, macLine), ErrMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = decrypt(c.data, identities);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(c.want)) << out.error().message();
  }
}

TEST_F(AgeProgramTest, ArmorToleratesSurroundingSpaceAndCarriageReturns) {
  std::string armored = encrypt("key bytes", {recipient}, true);
  std::string crlf;
  for (char c : armored) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const std::string& text : {"\n  " + armored + "\n\n", crlf}) {
    auto out = decrypt(text, identities);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->bytes(), "key bytes");
  }
  // Ten characters are the final newline, the five dashes and "FILE", so the closing armor line is
  // incomplete.
  auto broken = decrypt(armored.substr(0, armored.size() - 10), identities);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(ErrMalformed));
}

TEST_F(AgeProgramTest, IdentitiesSkipCommentsAndBlankLinesAndErrorsNeverEchoAKey) {
  std::string key;
  std::istringstream lines(readFile(dir.file("key.txt")));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("AGE-SECRET-KEY-1")) key = line;
  ASSERT_FALSE(key.empty());
  // The prefix is 16 characters long, so these twenty come from the key's data part. No error text
  // below may contain them.
  const std::string keyData = key.substr(20, 20);
  auto ok = Identity::parse(key);
  ASSERT_TRUE(ok) << ok.error().message();
  auto ids = parseIdentities("# created: today\n# public key: " + ok->recipient() + "\n\n  " + key + "  \r\n", "file");
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_EQ(ids->size(), 1u);

  struct Case {
    std::string text;
    std::string want;
  };
  // Bech32 checksums ignore case, so the lower-case key would still verify; the expected error
  // pins that only the upper-case form is accepted.
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string badChecksum = key;
  // X and Y both belong to the Bech32 alphabet, so the checksum is the only thing wrong with this
  // key.
  badChecksum.back() = badChecksum.back() == 'X' ? 'Y' : 'X';
  for (const Case& c : std::vector<Case>{
           {"# only comments\n\n", "holds no age secret key"},
           {"", "holds no age secret key"},
           {"# ok\n" + badChecksum + "\n", "line 2: not an age X25519 secret key"},
           {lower, "line 1: not an age X25519 secret key"},
           {key.substr(0, 30), "line 1: not an age X25519 secret key"},
       }) {
    auto out = parseIdentities(c.text, "SOPS_AGE_KEY");
    ASSERT_FALSE(out) << c.text;
    EXPECT_NE(out.error().message().find(c.want), std::string::npos) << out.error().message();
    EXPECT_NE(out.error().message().find("SOPS_AGE_KEY"), std::string::npos);
    EXPECT_EQ(out.error().message().find(keyData), std::string::npos) << "key material in the error";
  }
}

}  // namespace
}  // namespace korvatine::sops::age
