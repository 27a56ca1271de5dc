/*
 * Runs the age filter of the docker image resource over real HTTP against a small local registry.
 * A test publishes tags, builds the resource from JSON and compares the result text of Source or
 * Condition. The registry also records requests, which shows how much was fetched and where the
 * search stopped. The last tests call the platform and date helpers directly, without a server.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "lib/fs/testing.hpp"
#include "lib/http/testing.hpp"
#include "lib/json/json.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

namespace korvatine::plugins::resources::dockerimage {
namespace {

namespace pr = core::pathresolver;

// Far enough in the past that a minimum age of "1d" accepts it and a maximum age of "1d" refuses
// it, whenever the tests run.
constexpr const char* kOld = "2024-03-01T00:00:00Z";
constexpr const char* kEpoch = "1970-01-01T00:00:00Z";

// An anonymous registry built per test: tags name manifests or fixed
// statuses; every manifest and blob request is recorded.
class Registry {
 public:
  // The handlers capture `this`, so the registry must stay where it was built. The routes are
  // registered before the server starts.
  Registry() {
    auto& s = server.server();
    s.Get("/v2/app/tags/list", [this](const httplib::Request&, httplib::Response& res) {
      Value v = {{"name", "app"}, {"tags", tags}};
      res.set_content(*json::Marshal(v), "application/json");
    });
    // The pattern takes tags and digests alike, as both are looked up in `manifests`. The request
    // is noted before the lookup, so failed ones count as well.
    s.Get(R"(/v2/app/manifests/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      std::string ref = req.matches[1];
      requests.push_back("manifest " + ref);
      // A fixed status wins over a stored manifest and is sent without a body.
      if (auto it = statuses.find(ref); it != statuses.end()) {
        res.status = it->second;
        return;
      }
      auto it = manifests.find(ref);
      if (it == manifests.end()) {
        res.status = 404;
        res.set_content(R"({"errors":[{"code":"MANIFEST_UNKNOWN","message":"manifest unknown"}]})",
                        "application/json");
        return;
      }
      res.set_content(it->second.second, it->second.first);
    });
    // Digests that were never stored answer 404, as for manifests.
    s.Get(R"(/v2/app/blobs/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      std::string digest = req.matches[1];
      requests.push_back("blob " + digest);
      auto it = blobs.find(digest);
      if (it == blobs.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server.Start();
  }

  std::string image() const { return "127.0.0.1:" + std::to_string(server.port()) + "/app"; }

  // An image manifest whose config says `created` and the platform.
  oci::Descriptor image(const std::string& created, const std::string& arch = "amd64",
                        std::map<std::string, std::string> annotations = {}) {
    // An empty `created` leaves the key out instead of writing an empty date: image("") gives
    // {"architecture":"amd64","os":"linux"}.
    std::string config = R"({"architecture":")" + arch + R"(","os":"linux")" +
                         (created.empty() ? "" : R"(,"created":")" + created + "\"") + "}";
    // Configuration and manifest are stored under the digests of their own content, which is how
    // they are asked for later. Two calls with equal arguments therefore give the same digest and
    // share one entry. The image gets no tag here: it is reached through an index or after put().
    oci::Descriptor c = oci::DescriptorFor("application/vnd.oci.image.config.v1+json", config);
    oci::Manifest m;
    m.MediaType = oci::MediaTypeImageManifest;
    m.Config = c;
    m.Annotations = std::move(annotations);
    std::string content = oci::Marshal(m);
    oci::Descriptor d = oci::DescriptorFor(oci::MediaTypeImageManifest, content);
    std::lock_guard lock(mu);
    blobs[c.Digest] = config;
    manifests[d.Digest] = {oci::MediaTypeImageManifest, content};
    return d;
  }
  // Tags `tag` as an index of `children` ("os/arch" → manifest).
  void index(const std::string& tag, const std::vector<std::pair<std::string, oci::Descriptor>>& children,
             std::map<std::string, std::string> annotations = {}) {
    oci::Index i;
    i.MediaType = oci::MediaTypeImageIndex;
    i.Annotations = std::move(annotations);
    // The pairs are copied, so setting the platform leaves the caller's descriptor alone.
    // "linux/arm64" is cut at the slash into OS "linux" and architecture "arm64"; the name needs
    // exactly these two parts.
    for (auto [platform, d] : children) {
      auto slash = platform.find('/');
      d.Platform = oci::Platform{.Architecture = platform.substr(slash + 1), .OS = platform.substr(0, slash)};
      i.Manifests.push_back(d);
    }
    // put() takes the mutex, which is not recursive, so it must not be held here.
    put(tag, oci::MediaTypeImageIndex, oci::Marshal(i));
  }
  // Adds the tag to the tag list as well, which makes it a candidate for Source. Calling it twice
  // for one tag would list the tag twice.
  void put(const std::string& tag, const std::string& mediaType, const std::string& content) {
    std::lock_guard lock(mu);
    manifests[tag] = {mediaType, content};
    tags.push_back(tag);
  }
  // The tag is listed like any other, but asking for its manifest gives `code`; this is how a
  // registry that fails halfway is played.
  void status(const std::string& tag, int code) {
    std::lock_guard lock(mu);
    statuses[tag] = code;
    tags.push_back(tag);
  }
  // The prefix selects the kind of request: "manifest sha256:" counts fetches by digest, "manifest
  // 1." those by tag, "blob " the configurations, and "" counts all that was recorded. Tag
  // listings are not recorded.
  int count(const std::string& prefix) {
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& r : requests) n += r.starts_with(prefix);
    return n;
  }

  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> tags, requests;
  std::map<std::string, std::pair<std::string, std::string>> manifests;
  std::map<std::string, int> statuses;
  std::map<std::string, std::string> blobs;
};

class DockerImageAge : public ::testing::Test {
 protected:
  // `extra` is raw JSON put before the closing brace, so it has to begin with a comma. The semver
  // filter is set because the age filter needs ranked tags.
  Result<std::unique_ptr<DockerImage>> make(const std::string& extra) {
    auto v = json::Parse(R"({"image":")" + reg.image() + R"(","versionfilter":{"kind":"semver"})" + extra + "}");
    if (!v) return fail(v.error());
    return DockerImage::New(*v);
  }
  // Result mark, value and description, or the error.
  Result<std::string> source(const std::string& extra) {
    // Without a value the text is "- | description", with one it is "✔ 1.0.0 | description", so a
    // single comparison covers mark, tag and message.
    auto d = make(extra);
    if (!d) return fail(d.error());
    core::result::Source r;
    auto st = (*d)->Source({}, pr::New(nullptr, dir.path(), {}), r);
    if (!st) return fail(st.error());
    return r.Result + (r.Information.empty() ? "" : " " + r.Information) + " | " + r.Description;
  }
  // An error of the status is passed on as such, so tests can tell "checked and refused" from
  // "could not be checked".
  Result<std::pair<bool, std::string>> condition(const std::string& extra, const std::string& tag) {
    auto d = make(extra);
    if (!d) return fail(d.error());
    bool pass = false;
    std::string msg;
    auto st = (*d)->Condition({}, tag, nullptr, pr::New(nullptr, dir.path(), {}), pass, msg);
    if (!st) return fail(st.error());
    return std::pair{pass, msg};
  }

  Registry reg;
  fs::testing::TempDir dir;
};

// The platform image has no date of its own, so the match can only come from the index. The two
// zero counts prove that neither its manifest nor its configuration was fetched.
TEST_F(DockerImageAge, AnIndexWithItsOwnDateNeedsNoPlatformImage) {
  auto amd = reg.image("");
  reg.index("1.0.0", {{"linux/amd64", amd}}, {{oci::AnnotationCreated, kOld}});
  auto got = source(R"(,"age":{"minimum":"1d"})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "✔ 1.0.0 | Docker Image Tag \"1.0.0\" found matching pattern \"*\" and the age filter");
  EXPECT_EQ(reg.count("manifest sha256:"), 0);
  EXPECT_EQ(reg.count("blob "), 0);
}

// "yesterday" is no RFC 3339 date, so the index counts as undated and the date is read from the
// amd64 image: one manifest by digest and one blob. The counts are checked before the condition
// calls, which would add to them.
TEST_F(DockerImageAge, AnUnreadableAnnotationFallsBackToThePlatformImage) {
  reg.index("1.0.0", {{"linux/amd64", reg.image(kOld)}}, {{oci::AnnotationCreated, "yesterday"}});
  auto got = source(R"(,"age":{"maximum":"1d"})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "- | no tag of the Docker image " + reg.image() +
                      " matching pattern \"*\" matches the age filter yet");
  EXPECT_EQ(reg.count("manifest sha256:"), 1);
  EXPECT_EQ(reg.count("blob "), 1);
  // The same refusal is a skip for Source but a plain false for Condition, which also names the
  // date it compared.
  auto c = condition(R"(,"age":{"maximum":"1d"})", "1.0.0");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_FALSE(c->first);
  EXPECT_EQ(c->second, "docker image " + reg.image() + ":1.0.0 created on 2024-03-01T00:00:00Z is outside the age filter");
  c = condition(R"(,"age":{"minimum":"1d"})", "1.0.0");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(c->first);
  EXPECT_EQ(c->second, "docker image " + reg.image() + ":1.0.0 found and matching the age filter");
}

// One image is dated at the epoch, the other has no date. Both are found but undated, so the
// message advises removing the filter instead of saying that nothing matches yet.
TEST_F(DockerImageAge, EpochDatesAreNoDates) {
  reg.index("1.0.0", {{"linux/amd64", reg.image(kEpoch)}});
  reg.index("1.1.0", {{"linux/amd64", reg.image("")}});
  auto got = source(R"(,"age":{"minimum":"1d"})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "- | the age filter can't be applied to the Docker image " + reg.image() +
                      ", as none of the tags checked reports a creation date: remove it");
  auto c = condition(R"(,"age":{"minimum":"1d"})", "1.0.0");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->second, "docker image " + reg.image() + ":1.0.0 has no creation date, so the age filter can't be applied");
}

// 2.0.0 ranks first but has no arm64 entry. That is an outcome and not an error, so the search
// goes on to 1.0.0; asked for directly, 2.0.0 is reported as not found.
TEST_F(DockerImageAge, AMissingPlatformMovesOnToTheNextCandidate) {
  reg.index("2.0.0", {{"linux/amd64", reg.image(kOld)}});
  reg.index("1.0.0", {{"linux/amd64", reg.image(kOld)}, {"linux/arm64", reg.image(kOld, "arm64")}});
  auto got = source(R"(,"architectures":["linux/arm64"],"age":{"minimum":"1d"})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->starts_with("✔ 1.0.0 |")) << *got;
  auto c = condition(R"(,"architectures":["linux/arm64"],"age":{"minimum":"1d"})", "2.0.0");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->first);
  EXPECT_EQ(c->second, "docker image " + reg.image() + ":2.0.0 (linux/arm64) not found");
  // A single image built for amd64 does not serve arm64.
  auto single = reg.image(kOld);
  // Publishes the stored manifest under a tag of its own, without an index, so the platform has to
  // be checked against the configuration.
  reg.put("3.0.0", oci::MediaTypeImageManifest, reg.manifests[single.Digest].second);
  c = condition(R"(,"architectures":["linux/arm64"],"age":{"minimum":"1d"})", "3.0.0");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->second, "docker image " + reg.image() + ":3.0.0 (linux/arm64) not found, the image is built for linux/amd64");
  // An entry the index lists but the registry lacks.
  oci::Descriptor gone = oci::DescriptorFor(oci::MediaTypeImageManifest, "{}");
  reg.index("4.0.0", {{"linux/arm64", gone}});
  c = condition(R"(,"architectures":["linux/arm64"],"age":{"minimum":"1d"})", "4.0.0");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->second, "docker image " + reg.image() + ":4.0.0 (linux/arm64) not found, the index lists " +
                           gone.Digest + " which is missing");
}

// The position of the failure decides. 429 on the first tag skips; 500 on the first tag fails. In
// {0, 0, 500} the tags 3.0.0 and 2.0.0 are dated and refused, so the 500 on 1.0.0 comes after a
// registry that did answer and skips.
TEST_F(DockerImageAge, RegistryTroubleSkipsOrFails) {
  struct Case {
    std::vector<int> statuses;  // per tag, best first; 0: a dated image outside the window
    std::string want;           // prefix of the outcome, "error: " for a failure
  };
  for (const Case& c : std::vector<Case>{
           {{429, 0}, "- | the age filter can't be applied to the Docker image IMG for now, as the registry failed"},
           {{500, 0}, "error: filtering tags: dating the tag \"3.0.0\": retrieving the Docker image IMG:3.0.0: "},
           {{0, 0, 500}, "- | the age filter can't be applied to the Docker image IMG for now"},
       }) {
    // A fresh registry per case keeps the tags of one case out of the next.
    Registry r;
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      // Position 0 gives 3.0.0, position 1 gives 2.0.0, so the list reads in ranking order. `i` is
      // unsigned: from a fifth status on, 3 - i would wrap around.
      std::string tag = std::to_string(3 - i) + ".0.0";
      if (c.statuses[i]) r.status(tag, c.statuses[i]);
      else r.index(tag, {{"linux/amd64", r.image(kOld)}});
    }
    auto v = json::Parse(R"({"image":")" + r.image() + R"(","versionfilter":{"kind":"semver"},"age":{"maximum":"1d"}})");
    auto d = DockerImage::New(*v);
    ASSERT_TRUE(d);
    core::result::Source res;
    auto st = (*d)->Source({}, pr::New(nullptr, dir.path(), {}), res);
    std::string got = st ? res.Result + " | " + res.Description : "error: " + st.error().message();
    std::string want = c.want;
    // The port is known only once the server runs, so the expected texts carry IMG in place of the
    // image name.
    for (size_t p; (p = want.find("IMG")) != std::string::npos;) want.replace(p, 3, r.image());
    // Compares the beginning alone, as the rest is the error text of the registry client.
    EXPECT_EQ(got.substr(0, want.size()), want) << got;
  }
}

// The 25 indexes carry a date outside the window, so none ends the search early and the limit
// alone stops it. Dated by the index, each costs one request by tag.
TEST_F(DockerImageAge, AtMostTwentyCandidatesAreDated) {
  for (int i = 1; i <= 25; ++i)
    reg.index("1." + std::to_string(i) + ".0", {{"linux/amd64", reg.image("")}}, {{oci::AnnotationCreated, kOld}});
  auto got = source(R"(,"age":{"maximum":"1d"})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "- | no tag of the Docker image " + reg.image() + " matching pattern \"*\" matches the age filter yet");
  EXPECT_EQ(reg.count("manifest 1."), 20);
  // The best ranked first: 1.25.0 down to 1.6.0.
  EXPECT_EQ(reg.count("manifest 1.5.0"), 0);
  // Twenty candidates counted down from 1.25.0 end at 1.6.0. The order is by number: sorted as
  // text, 1.9.0 would come first.
  EXPECT_EQ(reg.count("manifest 1.6.0"), 1);
}

// With a schema 1 tag alone nothing can be dated and the source is skipped. Once 1.0.0 exists, the
// unsupported 2.0.0 is passed over although it ranks higher.
TEST_F(DockerImageAge, SchemaOneTagsAreSkippedAndTheDefaultFilterRefused) {
  reg.put("2.0.0", oci::MediaTypeDockerManifestSchema1, R"({"schemaVersion":1,"name":"app","tag":"2.0.0"})");
  auto got = source(R"(,"age":{"minimum":"1d"})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->starts_with("- | the age filter can't be applied to the Docker image " + reg.image() +
                                ", as none of the tags checked is supported: image not readable: none of the 1 tags"))
      << *got;
  reg.index("1.0.0", {{"linux/amd64", reg.image(kOld)}});
  got = source(R"(,"age":{"minimum":"1d"})");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->starts_with("✔ 1.0.0 |")) << *got;

  // Without a version filter the resource can still be built; the refusal comes from Source.
  auto v = json::Parse(R"({"image":")" + reg.image() + R"(","age":{"minimum":"1d"}})");
  auto d = DockerImage::New(*v);
  ASSERT_TRUE(d);
  int before = reg.count("");
  core::result::Source res;
  auto st = (*d)->Source({}, pr::New(nullptr, dir.path(), {}), res);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(errAgeNeedsOrderedFilter));
  EXPECT_EQ(st.error().message(),
            "filtering tags: the age filter needs a version filter ordering tags, such as the kind \"semver\": the "
            "registry lists tags alphabetically, not by date");
  // The refusal came before any manifest or blob was requested.
  EXPECT_EQ(reg.count(""), before);
}

// The digests are mere labels here, telling which entry was picked.
TEST(DockerImageAgeHelpers, PlatformManifestPicksTheEntry) {
  auto entry = [](const char* digest, const char* mediaType, std::optional<oci::Platform> p) {
    oci::Descriptor d;
    d.MediaType = mediaType;
    d.Digest = digest;
    d.Platform = std::move(p);
    return d;
  };
  const char* img = oci::MediaTypeImageManifest;
  auto arm = entry("arm64", img, oci::Platform{.Architecture = "arm64", .OS = "linux"});
  auto unknown = entry("att", img, oci::Platform{.Architecture = "unknown", .OS = "unknown"});
  auto amd = entry("amd64", oci::MediaTypeDockerManifest, oci::Platform{.Architecture = "amd64", .OS = "linux"});
  auto nested = entry("nested", oci::MediaTypeImageIndex, oci::Platform{.Architecture = "amd64", .OS = "linux"});
  auto bare = entry("bare", img, std::nullopt);
  struct Case {
    std::vector<oci::Descriptor> entries;
    std::string platform;
    const char* want;  // null: none
  };
  // The amd64 entry wins although it stands last, and the nested index is not taken although its
  // platform fits. The entry without a platform serves when none is asked for, but never a named
  // one. linux/arm64/v8 finds nothing because the entry states no variant.
  for (const Case& c : std::vector<Case>{
           {{unknown, arm}, "", "arm64"},
           {{unknown, arm, amd}, "", "amd64"},
           {{nested, unknown}, "", nullptr},
           {{unknown, bare}, "", "bare"},
           {{bare, arm}, "linux/arm64", "arm64"},
           {{bare, amd}, "arm64", nullptr},
           {{arm}, "linux/arm64/v8", nullptr},
       }) {
    auto [found, e] = platformManifest(c.entries, c.platform);
    EXPECT_EQ(found, c.want != nullptr) << c.platform;
    if (c.want) EXPECT_EQ(e.Digest, c.want) << c.platform;
  }
}

// An empty configuration fits any platform, and a missing variant is forgiven, unlike in an index
// entry. The two Windows cases differ only in the slash: "arm64" says nothing about the OS,
// "linux/arm64" does.
TEST(DockerImageAgeHelpers, ConfigSatisfiesThePlatform) {
  struct Case {
    oci::ImageConfig config;
    std::string platform;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "linux/s390x", true},
           {{.Architecture = "arm64", .OS = "linux"}, "arm64", true},
           {{.Architecture = "arm64", .OS = "linux"}, "amd64", false},
           {{.Architecture = "arm64", .OS = "windows"}, "arm64", true},
           {{.Architecture = "arm64", .OS = "windows"}, "linux/arm64", false},
           {{.Architecture = "arm", .OS = "linux", .Variant = "v7"}, "linux/arm/v6", false},
           {{.Architecture = "arm", .OS = "linux"}, "linux/arm/v6", true},
       }) {
    EXPECT_EQ(configSatisfies(c.config, c.platform), c.want) << c.platform << " " << c.config.Architecture;
  }
}

// The epoch parses but does not count, "2024-03-01" lacks the time that RFC 3339 requires, and an
// empty map has no annotation. Callers see the same false for the three.
TEST(DockerImageAgeHelpers, AnnotatedDateCountsOnlyAfterTheEpoch) {
  EXPECT_TRUE(annotatedDate({{oci::AnnotationCreated, kOld}}).second);
  EXPECT_FALSE(annotatedDate({{oci::AnnotationCreated, kEpoch}}).second);
  EXPECT_FALSE(annotatedDate({{oci::AnnotationCreated, "2024-03-01"}}).second);
  EXPECT_FALSE(annotatedDate({}).second);
}

}  // namespace
}  // namespace korvatine::plugins::resources::dockerimage
