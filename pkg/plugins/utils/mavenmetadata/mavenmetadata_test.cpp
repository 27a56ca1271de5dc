/*
 * Runs the metadata reader against a local HTTP server and a file on disk. The fixture serves one
 * known metadata file below /repo/, answers 404 for other paths there, and records the
 * Authorization header of each such request, so tests can check both the outcome and what was
 * sent.
 */
#include "pkg/plugins/utils/mavenmetadata/mavenmetadata.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/http/testing.hpp"
#include "testpaths.hpp"

namespace korvatine::plugins::utils::mavenmetadata {
namespace {

// DefaultHandler expects a completed filter, hence the Init() call; only the first part of what it
// returns is used.
core::versionfilter::Filter filter(const std::string& kind, const std::string& pattern = "") {
  core::versionfilter::Filter f;
  f.Kind = kind;
  f.Pattern = pattern;
  return f.Init().first;
}

// Has no <latest>, and its <release> is higher than any listed version, so a wrong use of
// <release> would show up as 9.9.
constexpr const char* kMetadata = R"(<?xml version="1.0" encoding="UTF-8"?>
<metadata>
  <groupId>one.two</groupId>
  <artifactId>lib</artifactId>
  <versioning>
    <release>9.9</release>
    <versions>
      <version>1.9.0</version>
      <version>1.10.0</version>
      <version>2.0.0-rc.1</version>
    </versions>
  </versioning>
</metadata>
)";

class MavenMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get(R"(/repo/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      // The server answers on threads of its own, so the lock guards `auth`.
      std::lock_guard<std::mutex> lock(mu);
      auth.push_back(req.get_header_value("Authorization"));
      if (req.matches[1] == "one/two/lib/maven-metadata.xml") res.set_content(kMetadata, "text/xml");
      else res.status = 404;
    });
    server.Start();
  }
  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> auth;
};

TEST_F(MavenMetadata, LatestElementOrFilterPick) {
  const std::string at = server.URL("/repo/one/two/lib/maven-metadata.xml");
  DefaultHandler latest(at, filter("latest"));
  auto v = latest.GetLatestVersion();
  ASSERT_FALSE(v.has_value()) << "no <latest>, and <release> never counts";
  EXPECT_EQ(v.error().message(), "✗ No latest version found at " + at);

  // "~1" shuts out 2.0.0-rc.1, and 1.10.0 beats 1.9.0 by number, though it sorts lower as text.
  DefaultHandler semver(at, filter("semver", "~1"));
  EXPECT_EQ(semver.GetLatestVersion().value_or("?"), "1.10.0");
  EXPECT_EQ(semver.GetVersions().value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"1.9.0", "1.10.0", "2.0.0-rc.1"}));
  EXPECT_EQ(semver.GetMetadataURL(), at);
}

TEST_F(MavenMetadata, NotFoundIsTheRetrieversError) {
  DefaultHandler h(server.URL("/repo/none/maven-metadata.xml"), filter("latest"));
  // Each call makes its own request, and both must give the same error.
  for (auto err : {h.GetVersions().error(), h.GetLatestVersion().error()}) {
    EXPECT_TRUE(err.is(core::text::ErrNotFound)) << err.message();
    EXPECT_EQ(err.message(), "URL \"" + server.URL("/repo/none/maven-metadata.xml") + "\" not found or in error, status 404");
  }
}

TEST_F(MavenMetadata, CredentialsSentAsBasicAuthAndMasked) {
  std::string at = server.URL("/repo/none/maven-metadata.xml");
  at.insert(7, "bob:s3cret@");
  DefaultHandler h(at, filter("latest"));
  auto err = h.GetVersions().error();
  // A single entry shows that the header went out with the first request, without an
  // unauthenticated try before it.
  EXPECT_EQ(auth, std::vector<std::string>{"Basic Ym9iOnMzY3JldA=="});
  EXPECT_EQ(err.message().find("s3cret"), std::string::npos) << err.message();
}

TEST(MavenMetadataDecode, Latin1File) {
  // A plain path, so this goes through the text retriever and not the web client.
  DefaultHandler h(std::string(KORVATINE_SOURCE_DIR) + "/pkg/plugins/utils/mavenmetadata/testdata/latin1-metadata.xml",
                   filter("latest"));
  // The bytes C3 AA are "ê" in UTF-8; Latin-1 has the single byte EA, so the text must have been
  // converted.
  EXPECT_EQ(h.GetLatestVersion().value_or("?"), "2.0-b\xC3\xAAta");
  EXPECT_EQ(h.GetVersions().value_or(std::vector<std::string>{}).size(), 3u);
  auto m = decode("<?xml version=\"1.0\" encoding=\"x-unknown\"?><metadata/>");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "no decoder found for: x-unknown");
}

}  // namespace
}  // namespace korvatine::plugins::utils::mavenmetadata
