/*
 * Runs DockerImage against an in-process HTTP registry, so token handling, tag paging and manifest
 * lookup go through real requests. The fixture splices a JSON fragment into a base spec, hands it
 * to New, then runs Source or Condition and boils the outcome down to a string or a pass/message
 * pair. Errors come back through the same Result, which lets a test tell a check that did not pass
 * from one that could not be made. The last test covers what New refuses and what the resource
 * reports about itself.
 */
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

#include <gtest/gtest.h>

#include "lib/fs/testing.hpp"
#include "lib/http/testing.hpp"
#include "lib/json/json.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"

namespace korvatine::plugins::resources::dockerimage {
namespace {

namespace pr = core::pathresolver;

// A registry that wants the bearer token "tok", lists tags on two pages and
// serves an index for linux/amd64 and linux/arm64 for every tag but "old"
// (Docker schema 1) and "0.0.9" (listed, but its manifest is gone).
class FakeRegistry {
 public:
  // Both routes capture `this`, so the object must stay at its address for as long as the server
  // runs. They are registered before Start.
  FakeRegistry() {
    auto& s = server.server();
    s.Get("/v2/app/tags/list", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      // A request without `last` gets the first page and a Link header to the second. A client
      // that ignored the header would see just 1.10.0 and 1.9.0, and the arm64 source below could
      // not find v2.0.0.
      if (req.get_param_value("last").empty()) {
        res.set_header("Link", "</v2/app/tags/list?last=1.9.0&n=2>; rel=\"next\"");
        res.set_content(R"({"name":"app","tags":["1.10.0","1.9.0"]})", "application/json");
      } else {
        res.set_content(R"({"name":"app","tags":["1.2.0","v2.0.0","old","0.0.9","latest"]})", "application/json");
      }
    });
    s.Get(R"(/v2/app/manifests/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res)) return;
      std::string tag = req.matches[1];
      if (tag == "old") {
        // The media type is what marks this answer as schema 1. The body names no platform, which
        // leads to the "architecture check not supported" error when one is asked for.
        res.set_content(R"({"schemaVersion":1,"name":"app","tag":"old"})", oci::MediaTypeDockerManifestSchema1);
        return;
      }
      if (tag == "0.0.9") {
        res.status = 404;
        res.set_content(R"({"errors":[{"code":"MANIFEST_UNKNOWN","message":"manifest unknown"}]})",
                        "application/json");
        return;
      }
      res.set_content(index, oci::MediaTypeImageIndex);
    });
    server.Start();
  }

  // On false the 401 and its challenge are already set on the response, so a handler has to return
  // at once without adding content.
  bool authorized(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") == "Bearer tok") return true;
    res.status = 401;
    res.set_header("WWW-Authenticate", "Bearer realm=\"" + server.URL("/token") + "\",service=\"fake\"");
    return false;
  }

  // The name carries a port but no tag; tests give the tag through the spec or the source value.
  std::string image() const { return "127.0.0.1:" + std::to_string(server.port()) + "/app"; }

  http::testing::TestServer server;
  std::string index =
      R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[)"
      R"({"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","size":2,"platform":{"architecture":"amd64","os":"linux"}},)"
      R"({"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","size":2,"platform":{"architecture":"arm64","os":"linux"}}]})";
};

class DockerImageTest : public ::testing::Test {
 protected:
  // The fragment lands right after the token, so it must be empty or begin with a comma.
  Result<std::unique_ptr<DockerImage>> make(const std::string& extra) {
    auto v = json::Parse(R"({"image":")" + fake.image() + R"(","token":"tok")" + extra + "}");
    return DockerImage::New(*v);
  }
  // Joins value and description with " | " so that one comparison covers both.
  Result<std::string> source(const std::string& extra) {
    auto d = make(extra);
    if (!d) return fail(d.error());
    core::result::Source r;
    Context ctx;
    auto st = (*d)->Source(ctx, resolver(), r);
    if (!st) return fail(st.error());
    return r.Information + " | " + r.Description;
  }
  // An error means the check could not be made; a pair holding false means it ran and the image
  // was not there.
  Result<std::pair<bool, std::string>> condition(const std::string& extra, const std::string& value = "") {
    auto d = make(extra);
    if (!d) return fail(d.error());
    bool pass = false;
    std::string msg;
    Context ctx;
    auto st = (*d)->Condition(ctx, value, nullptr, resolver(), pass, msg);
    if (!st) return fail(st.error());
    return std::pair{pass, msg};
  }
  pr::Resolver resolver() const { return pr::New(nullptr, dir.path(), {}); }

  FakeRegistry fake;
  fs::testing::TempDir dir;
};

TEST_F(DockerImageTest, SourcePicksTheNewestMatchingTag) {
  // The tag filter keeps 1.10.0, 1.9.0, 1.2.0 and 0.0.9, dropping v2.0.0 for its "v". "~1" then
  // leaves the 1.x tags, and semver order puts 1.10.0 above 1.9.0, where text order would do the
  // reverse.
  auto got = source(R"(,"tagfilter":"^\\d+\\.\\d+\\.\\d+$","versionfilter":{"kind":"semver","pattern":"~1"})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "1.10.0 | Docker Image Tag \"1.10.0\" found matching pattern \"~1\"");
  // Without a tag filter v2.0.0 is the highest version, and "old" and "latest" must not get in the
  // way.
  auto arm = source(R"(,"architecture":"arm64","versionfilter":{"kind":"semver"})");
  ASSERT_TRUE(arm) << arm.error().message();
  EXPECT_EQ(arm->substr(0, 6), "v2.0.0");
  // "^0" leaves just 0.0.9, so version 0.0.8 already fails while tags are being filtered, before a
  // manifest matters.
  auto unlisted = source(R"(,"versionfilter":{"kind":"semver","pattern":"0.0.8"},"tagfilter":"^0")");
  ASSERT_FALSE(unlisted);
  EXPECT_NE(unlisted.error().message().find("filtering tags"), std::string::npos) << unlisted.error().message();
  // 0.0.9 passes both filters because it is listed, then fails on its manifest: a source reports
  // that as an error, not as an empty value.
  auto missing = source(R"(,"versionfilter":{"kind":"semver","pattern":"0.0.9"},"tagfilter":"^0")");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no Docker Image found for tag 0.0.9");
  // The listed platforms must all exist, so amd64 does not make up for the absent s390x.
  auto s390 = source(R"(,"architectures":["linux/s390x","linux/amd64"],"versionfilter":{"kind":"semver"})");
  ASSERT_FALSE(s390);
  EXPECT_EQ(s390.error().message(), "no Docker Image for architecture linux/s390x");
}

TEST_F(DockerImageTest, ConditionChecksEveryPlatform) {
  const std::string img = fake.image();
  struct Case {
    std::string extra, value;
    bool pass;
    std::string message;
  };
  // In order: one absent platform fails the check; the spec's tag wins over the source value; a
  // variant the index does not list counts as absent; a 404 is a failed check, not an error;
  // schema 1 passes when no platform is asked for.
  for (const Case& c : std::vector<Case>{
           {R"(,"tag":"1.9.0","architectures":["linux/amd64","linux/s390x"])", "", false,
            "docker image " + img + ":1.9.0 not found"},
           {R"(,"tag":"1.9.0","architecture":"arm64")", "ignored", true, "docker image " + img + ":1.9.0 found"},
           {R"(,"architecture":"linux/arm64/v8")", "1.9.0", false, "docker image " + img + ":1.9.0 not found"},
           {"", "0.0.9", false, "docker image " + img + ":0.0.9 not found"},
           {"", "old", true, "docker image " + img + ":old found"},
       }) {
    auto got = condition(c.extra, c.value);
    ASSERT_TRUE(got) << c.extra << ": " << got.error().message();
    EXPECT_EQ(got->first, c.pass) << c.extra;
    EXPECT_EQ(got->second, c.message) << c.extra;
  }
  // Same tag as the last case, now with a platform to verify, which turns the pass into an error.
  auto old = condition(R"(,"architecture":"amd64")", "old");
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().message(),
            "architecture check not supported with MediaType \"application/vnd.docker.distribution.manifest.v1+json\"");
}

TEST_F(DockerImageTest, NewRejectsBadSpecs) {
  struct Case {
    std::string extra, message;
  };
  for (const Case& c : std::vector<Case>{
           {R"(,"architecture":"arm64","architectures":["amd64"])",
            "validation error in the resource of type 'dockerimage': the attributes `spec.architecture` and "
            "`spec.architectures` are mutually exclusive"},
           {R"(,"username":"u")",
            "validation error: the provided manifest configuration had the following validation errors:\n"
            "Docker registry username provided but not the password"},
           {R"(,"age":{"minimum":"1.5d"})", "wrong age spec: "},
       }) {
    auto d = make(c.extra);
    ASSERT_FALSE(d) << c.extra;
    // Compares the beginning only, since the age message goes on with detail that is not pinned
    // here.
    EXPECT_EQ(d.error().message().substr(0, c.message.size()), c.message);
  }
  auto d = make(R"(,"architecture":"arm64","password":"p","username":"u","token":"")");
  ASSERT_TRUE(d) << d.error().message();
  // New folds the single architecture into the list, so later code can read one field.
  EXPECT_EQ((*d)->spec().Architectures, std::vector<std::string>{"arm64"});
  std::string shown = *json::Marshal((*d)->ReportConfig().encode(record::Encoding{}));
  // Searches for the password with its quotes, as a bare p would also be found inside key names.
  EXPECT_EQ(shown.find("\"p\""), std::string::npos) << shown;
  core::result::Target t;
  Context ctx;
  auto st = (*d)->Target(ctx, "", nullptr, resolver(), true, t);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "target not supported for the plugin Docker Image");
}

}  // namespace
}  // namespace korvatine::plugins::resources::dockerimage
