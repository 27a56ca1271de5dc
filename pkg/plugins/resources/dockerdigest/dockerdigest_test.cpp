/*
 * Runs the resource against a registry served over HTTP on the local machine, so parsing, requests
 * and platform selection are all exercised together. The fixture owns one such registry, builds a
 * resource from a JSON snippet and flattens its outcome, whether a result or an error, into one
 * string. The table tests compare the start of that string with texts built from the registry's
 * own address and digests. The remaining tests cover validation, the report, the refused target
 * and the two free helper functions.
 */
#include "pkg/plugins/resources/dockerdigest/dockerdigest.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/http/testing.hpp"
#include "lib/json/json.hpp"

namespace korvatine::plugins::resources::dockerdigest {
namespace {

// A registry whose tags 1.25 and latest name an index for linux/amd64 and
// linux/arm64, and whose tag single names one image; requests are counted.
class FakeRegistry {
 public:
  // The order matters: the image manifests are stored first, the index is marshalled once it lists
  // both, and the server starts only when the map is complete.
  FakeRegistry() {
    for (const char* arch : {"amd64", "arm64"}) {
      oci::Manifest m;
      m.MediaType = oci::MediaTypeImageManifest;
      m.Config = oci::EmptyJSONDescriptor();
      // The annotation is the only difference between the two manifests. Without it their contents
      // would be equal, so would their digests, and the platform cases couldn't tell amd64 from
      // arm64.
      m.Annotations = {{"arch", arch}};
      std::string content = oci::Marshal(m);
      oci::Descriptor d = oci::DescriptorFor(oci::MediaTypeImageManifest, content);
      // The platform is set on the descriptor in the index, after the manifest's content was
      // marshalled, so it has no part in the image digest.
      d.Platform = oci::Platform{.Architecture = arch, .OS = "linux"};
      index.Manifests.push_back(d);
      manifests[d.Digest] = {oci::MediaTypeImageManifest, content};
    }
    index.MediaType = oci::MediaTypeImageIndex;
    std::string indexContent = oci::Marshal(index);
    indexDigest = oci::Digest(indexContent);
    for (const char* tag : {"1.25", "latest"}) manifests[tag] = {oci::MediaTypeImageIndex, indexContent};
    // Stored under its digest too, so that references such as "app@sha256:..." find the index.
    manifests[indexDigest] = {oci::MediaTypeImageIndex, indexContent};
    // Entry 0 is the amd64 image, the first one the loop above adds.
    manifests["single"] = manifests[index.Manifests[0].Digest];
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads, so the counter is raised under the lock.
      std::lock_guard lock(mu);
      ++requests;
      // The captured part of the path is a tag or a digest; the map holds both kinds of key.
      auto it = manifests.find(req.matches[1]);
      if (it == manifests.end()) {
        res.status = 404;
        return;
      }
      // Computed from the very content that is sent, so header and body agree.
      res.set_header("Docker-Content-Digest", oci::Digest(it->second.second));
      res.set_content(it->second.second, it->second.first);
    };
    server.server().Get(R"(/v2/app/manifests/(.+))", serve);
    server.Start();
  }
  std::string image() const { return "127.0.0.1:" + std::to_string(server.port()) + "/app"; }
  // Every descriptor got a platform in the constructor, so the dereference holds. An unknown
  // architecture gives an empty string.
  std::string digest(const char* arch) const {
    for (const auto& d : index.Manifests)
      if (d.Platform->Architecture == arch) return d.Digest;
    return "";
  }

  http::testing::TestServer server;
  std::mutex mu;
  // Lets a test show that a bad tag is refused without contacting the registry.
  int requests = 0;
  oci::Index index;
  std::string indexDigest;
  // Tag or digest, mapped to the media type and the content.
  std::map<std::string, std::pair<std::string, std::string>> manifests;
};

class DockerDigestTest : public ::testing::Test {
 protected:
  // The extra text is pasted in before the closing brace, so it must be empty or start with a
  // comma: ,"tag":"1.25" continues the object after image.
  Result<std::unique_ptr<DockerDigest>> make(const std::string& extra) {
    auto v = json::Parse(R"({"image":")" + fake.image() + "\"" + extra + "}");
    if (!v) return fail(v.error());
    return DockerDigest::New(*v);
  }
  // Value | description, or the error.
  std::string source(const std::string& extra) {
    // Errors from construction and from the call get the same prefix, so one table can expect
    // either.
    auto d = make(extra);
    if (!d) return "error: " + d.error().message();
    core::result::Source r;
    auto st = (*d)->Source({}, Resolver{}, r);
    if (!st) return "error: " + st.error().message();
    return r.Result + " " + r.Information + " | " + r.Description;
  }
  // Passes no scm, and puts the pass flag in front of the message as "pass " or "fail ".
  std::string condition(const std::string& extra, const std::string& value) {
    auto d = make(extra);
    if (!d) return "error: " + d.error().message();
    bool pass = false;
    std::string msg;
    auto st = (*d)->Condition({}, value, nullptr, Resolver{}, pass, msg);
    if (!st) return "error: " + st.error().message();
    return std::string(pass ? "pass " : "fail ") + msg;
  }

  // GoogleTest builds a new fixture for each test, so each one starts with its own server and a
  // count of zero.
  FakeRegistry fake;
};

TEST_F(DockerDigestTest, SourcePinsTheTag) {
  const std::string img = fake.image(), idx = fake.indexDigest, arm = fake.digest("arm64");
  struct Case {
    std::string extra, want;
  };
  // The rows cover the forms of a tag (plain, leading colon, trailing digest, none), hidetag, and
  // platform selection. The "single" row asks for arm64 yet expects the amd64 digest, because a
  // tag that names no index is taken as it is.
  for (const Case& c : std::vector<Case>{
           {R"(,"tag":"1.25")",
            "✔ 1.25@" + idx + " | Docker Image Tag " + img + ":1.25 resolved to digest " + img + ":1.25@" + idx},
           {R"(,"tag":":1.25")", "✔ 1.25@" + idx + " | Docker Image Tag " + img + ":1.25 resolved to digest " + img +
                                     ":1.25@" + idx},
           {R"(,"tag":"1.25@sha256:0000")", "✔ 1.25@" + idx + " | Docker Image Tag " + img +
                                                ":1.25 resolved to digest " + img + ":1.25@" + idx},
           {"", "✔ latest@" + idx + " | Docker Image Tag " + img + " resolved to digest " + img + ":latest@" + idx},
           {R"(,"tag":"1.25","hidetag":true)",
            "✔ @" + idx + " | Docker Image Tag " + img + ":1.25 resolved to digest " + img + "@" + idx},
           {R"(,"tag":"1.25","architecture":"linux/arm64")", "✔ 1.25@" + arm + " | Docker Image Tag " + img +
                                                                  ":1.25 resolved to digest " + img + ":1.25@" + arm},
           {R"(,"tag":"1.25","architecture":"arm64")", "✔ 1.25@" + arm + " | Docker Image Tag " + img +
                                                            ":1.25 resolved to digest " + img + ":1.25@" + arm},
           {R"(,"tag":"single","architecture":"arm64")",
            "✔ single@" + fake.digest("amd64") + " | Docker Image Tag " + img + ":single resolved to digest " + img +
                ":single@" + fake.digest("amd64")},
           {R"(,"tag":"1.25","architecture":"linux/s390x")",
            "error: unable to retrieve image " + img + ":1.25: no child with platform linux/s390x in index"},
           {R"(,"tag":"0.0.9")", "error: unable to retrieve image " + img + ":0.0.9: GET "},
       }) {
    std::string got = source(c.extra);
    // Only the beginning is compared, since the 0.0.9 row stops at "GET " and leaves the rest of
    // the client's message open.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.extra;
  }
  // The count is read before and after, because the error text alone wouldn't show that no request
  // was sent.
  int before = fake.requests;
  EXPECT_EQ(source(R"(,"tag":"@sha256:00")"), "error: invalid tag @sha256:00: only contain a digest");
  EXPECT_EQ(fake.requests, before);
}

TEST_F(DockerDigestTest, ConditionChecksTheReference) {
  const std::string img = fake.image(), idx = fake.indexDigest;
  // Has the full length of a SHA-256 digest, so it parses and the registry itself answers 404.
  const std::string absent = "sha256:" + std::string(64, 'f');
  struct Case {
    std::string extra, value, want;
  };
  // The digest row passes an existing digest as the value and still fails, which shows that the
  // spec's digest wins. In the last row "1.25" is joined as a digest, so it ends in a parse error
  // rather than a failed condition.
  for (const Case& c : std::vector<Case>{
           {"", "1.25@" + idx, "pass the Docker image " + img + ":1.25@" + idx + " exists and is available."},
           {"", "@" + idx, "pass the Docker image " + img + "@" + idx + " exists and is available."},
           {"", idx, "pass the Docker image " + img + "@" + idx + " exists and is available."},
           {"", ":1.25", "pass the Docker image " + img + ":1.25 exists and is available."},
           {"", absent, "fail the Docker image " + img + "@" + absent + " doesn't exist."},
           {R"(,"digest":")" + absent + "\"", idx, "fail the Docker image " + img + "@" + absent + " doesn't exist."},
           {"", "1.25", "error: invalid image " + img + "@1.25: "},
       }) {
    std::string got = condition(c.extra, c.value);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.value;
  }
}

TEST_F(DockerDigestTest, NewReportAndTarget) {
  // A username without a password is refused at construction; 25 is the length of the expected
  // prefix.
  EXPECT_EQ(source(R"(,"username":"u")").substr(0, 25), "error: validation error: ");
  auto d = make(R"(,"username":"u","password":"secret","tag":"1.25","hidetag":true)");
  ASSERT_TRUE(d) << d.error().message();
  std::string shown = *json::Marshal((*d)->ReportConfig().encode(record::Encoding{}));
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  // Finding the tag shows that the report isn't merely empty.
  EXPECT_NE(shown.find("1.25"), std::string::npos) << shown;
  EXPECT_FALSE((*d)->Changelog("a", "b"));
  core::result::Target t;
  // Even a dry run is refused.
  auto st = (*d)->Target({}, "", nullptr, Resolver{}, true, t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "Target not supported for the plugin Docker Digest");
}

// Covers one example of each form the helpers tell apart, including the ignored fourth part of a
// platform.
TEST(DockerDigestHelpers, OSArchAndJoin) {
  using T = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(getOSArch(""), (T{"linux", "amd64", ""}));
  EXPECT_EQ(getOSArch("arm64"), (T{"linux", "arm64", ""}));
  EXPECT_EQ(getOSArch("windows/amd64"), (T{"windows", "amd64", ""}));
  EXPECT_EQ(getOSArch("linux/arm/v7/x"), (T{"linux", "arm", "v7"}));
  EXPECT_EQ(joinImageTagWithName("img", ":1"), "img:1");
  EXPECT_EQ(joinImageTagWithName("img", "@sha256:ab"), "img@sha256:ab");
  EXPECT_EQ(joinImageTagWithName("img", "1@sha256:ab"), "img:1@sha256:ab");
  EXPECT_EQ(joinImageTagWithName("img", "sha256:ab"), "img@sha256:ab");
}

}  // namespace
}  // namespace korvatine::plugins::resources::dockerdigest
