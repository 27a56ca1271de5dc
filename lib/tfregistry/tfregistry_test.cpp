/*
 * Checks the parsing of checksum lists, the hashing of zip archives held in memory and the refusal
 * of detached signatures that cannot be verified.
 */
#include "lib/tfregistry/tfregistry.hpp"

#include <gtest/gtest.h>

namespace korvatine::tfregistry {
namespace {

TEST(TfregistryChecksums, ParsesTheLinesOfAChecksumList) {
  const std::string a(64, 'a'), b = std::string(63, 'B') + "0";
  // One input mixes the accepted forms: two spaces, a space and an asterisk, or a tab before the
  // name, a CRLF ending, a blank line and a last line without a newline. The upper-case digest
  // must come back in lower case.
  auto r = ParseChecksums(a + "  p_linux_amd64.zip\r\n\n" + b + " *p_darwin_arm64.zip\n" + a + "\tp_manifest.json");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (std::vector<std::pair<std::string, std::string>>{{a, "p_linux_amd64.zip"},
                                                                  {std::string(63, 'b') + "0", "p_darwin_arm64.zip"},
                                                                  {a, "p_manifest.json"}}));
  for (std::string bad : {a, std::string(63, 'a') + "  x.zip", std::string(64, 'g') + "  x.zip", "x.zip  " + a}) {
    auto e = ParseChecksums("\n" + bad + "\n");
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().message(), "checksum list line 2 is not \"<sha256>  <file name>\"");
  }
  EXPECT_TRUE(ParseChecksums("")->empty());
}

TEST(TfregistryPackageHash, HashesArchivesInMemory) {
  // An archive without entries hashes the empty line list.
  const std::string empty = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  auto h = PackageHashOfZip(empty);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(*h, "h1:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_FALSE(PackageHashOfZip("not an archive"));
  EXPECT_FALSE(PackageHashOfZip(""));
}

TEST(TfregistrySignature, NeedsAKeyAndAGoodSignature) {
  auto none = VerifyDetachedSignature("data", "sig", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the registry names no signing key");
  // The key block has its header but no usable key in it, so a non-empty key list alone is not
  // enough.
  EXPECT_FALSE(VerifyDetachedSignature("data", "sig", {"-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nxx\n"}));
}

}  // namespace
}  // namespace korvatine::tfregistry
