/*
 * Drives DockerImage::Changelog against a loopback HTTP server that plays both the registry and
 * the file host, so the path from tag to manifest annotation to Markdown section runs over real
 * requests. Tests fill the server's map of tags to addresses, build a resource and compare the
 * returned note; the recorded file requests then show which addresses were really read. The
 * handlers take the mutex around that map and that record. The address rewrites are also tested
 * alone, on parsed URLs without a server.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "lib/http/testing.hpp"
#include "lib/json/json.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

namespace korvatine::plugins::resources::dockerimage {
namespace {

// The "Older." section follows 1.2.3 directly, so finding that word in a note means the section
// ran past its end.
const char* kChangelog = "# Changelog\n\n## latest\n\nRolling.\n\n## 1.2.3\n\nFixed the *parser*.\n\n## 1.2.2\n\nOlder.\n";

// A registry whose tags carry a changelog annotation, and the files those
// annotations point at (GitHub's blob form answers only with raw=true).
class Server {
 public:
  // The handlers capture `this`, so the object must stay where it was built; its mutex member
  // already rules out copying and moving.
  Server() {
    auto& s = server.server();
    // Read only when Source lists tags; Changelog asks for one manifest directly.
    s.Get("/v2/app/tags/list", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"name":"app","tags":["1.2.2","1.2.3","v1.2.3","latest"]})", "application/json");
    });
    // A tag absent from the map answers 404, while a tag mapped to "" gets a manifest without the
    // annotation: two separate ways to end without notes.
    s.Get(R"(/v2/app/manifests/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      auto it = annotations.find(req.matches[1]);
      if (it == annotations.end()) {
        res.status = 404;
        return;
      }
      oci::Manifest m;
      m.MediaType = oci::MediaTypeImageManifest;
      m.Config = oci::EmptyJSONDescriptor();
      if (!it->second.empty()) m.Annotations[oci::AnnotationChangelog] = it->second;
      res.set_content(oci::Marshal(m), oci::MediaTypeImageManifest);
    });
    s.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      // Recorded before the answer is chosen, so requests that end in 404 count too.
      fetched.push_back(req.path);
      // The error body holds a well-formed 1.2.3 section: a client that ignored the status would
      // return it as a note.
      if (req.matches[1] == "missing.md") {
        res.status = 404;
        res.set_content("## 1.2.3\n\nnot a changelog\n", "text/markdown");
        return;
      }
      res.set_content(kChangelog, "text/markdown");
    });
    s.Get("/o/r/blob/main/CHANGELOG.md", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      // Path and flag are joined so that one string comparison checks both; a request without the
      // parameter is recorded as ending in "?raw=".
      fetched.push_back(req.path + "?raw=" + req.get_param_value("raw"));
      if (req.get_param_value("raw") != "true") {
        res.status = 404;
        return;
      }
      res.set_content(kChangelog, "text/plain");
    });
    server.Start();
  }
  // The colon here belongs to the port and stands before the last slash, so Source does not take
  // it for a tag.
  std::string image() const { return "127.0.0.1:" + std::to_string(server.port()) + "/app"; }

  http::testing::TestServer server;
  std::mutex mu;
  std::map<std::string, std::string> annotations;  // tag → changelog address ("" none)
  std::vector<std::string> fetched;
};

class DockerImageChangelog : public ::testing::Test {
 protected:
  // Makes gitHubHost() answer this server's host and port. The /files/ addresses therefore gain
  // raw=true as well, which their handler ignores; their paths are too short for the segment swap.
  void SetUp() override { ::setenv("KORVATINE_TEST_GITHUB_URL", srv.server.URL("").c_str(), 1); }
  // The environment belongs to the whole process: left set, it would change what gitHubHost()
  // returns in the last test.
  void TearDown() override { ::unsetenv("KORVATINE_TEST_GITHUB_URL"); }
  // `extra` is raw JSON placed after the image value, so it has to begin with a comma.
  std::unique_ptr<DockerImage> make(const std::string& extra = "") {
    auto d = DockerImage::New(*json::Parse(R"({"image":")" + srv.image() + "\"" + extra + "}"));
    EXPECT_TRUE(d) << d.error().message();
    return d ? std::move(*d) : nullptr;
  }
  Server srv;
};

TEST_F(DockerImageChangelog, TheSectionOfTheTagBecomesTheNote) {
  const std::string files = srv.server.URL("/files/");
  struct Case {
    std::string tag, address;
    const char* body;  // null: no notes
  };
  // The cases without notes stop at different points: a .txt path, an address without scheme and
  // ftp are refused before any download, missing.md fails on its status, and v1.2.3 and 9.9.9 have
  // a manifest but no section of that name.
  for (const Case& c : std::vector<Case>{
           {"1.2.3", files + "CHANGELOG.md", "Fixed the *parser*."},
           {"v1.2.3", files + "CHANGELOG.md", nullptr},
           {"1.2.3", files + "CHANGELOG.txt", nullptr},
           {"1.2.3", files + "missing.md", nullptr},
           {"1.2.3", "", nullptr},
           {"1.2.3", "CHANGELOG.md", nullptr},
           {"1.2.3", srv.server.URL("/o/r/tree/main/CHANGELOG.md"), "Fixed the *parser*."},
           {"1.2.3", "ftp://127.0.0.1/files/CHANGELOG.md", nullptr},
           {"9.9.9", files + "CHANGELOG.md", nullptr},
       }) {
    // The whole map is replaced, so only the tag of this case has a manifest.
    srv.annotations = {{c.tag, c.address}};
    // A fresh resource has no found version, so the second argument decides the tag.
    auto notes = make()->Changelog("", c.tag);
    std::string what = c.tag + " " + c.address;
    if (!c.body) {
      EXPECT_FALSE(notes && !notes->empty()) << what;
      continue;
    }
    ASSERT_TRUE(notes && notes->size() == 1) << what;
    EXPECT_EQ((*notes)[0].Title, c.tag) << what;
    EXPECT_NE((*notes)[0].Body.find(c.body), std::string::npos) << (*notes)[0].Body;
    EXPECT_EQ((*notes)[0].Body.find("Older"), std::string::npos) << (*notes)[0].Body;
  }
  std::lock_guard lock(srv.mu);
  EXPECT_EQ(std::count(srv.fetched.begin(), srv.fetched.end(), "/files/CHANGELOG.txt"), 0);
  // The annotation held the tree address; this exact entry proves both the swap to blob and the
  // added flag.
  EXPECT_EQ(std::count(srv.fetched.begin(), srv.fetched.end(), "/o/r/blob/main/CHANGELOG.md?raw=true"), 1);
}

TEST_F(DockerImageChangelog, TheFoundTagWinsAndLatestIsReadAsItself) {
  const std::string address = srv.server.URL("/files/CHANGELOG.md");
  srv.annotations = {{"1.2.2", address}, {"1.2.3", address}, {"latest", address}};
  // "^1" drops v1.2.3 and latest, leaving 1.2.2 and 1.2.3; ~1.2.0 then picks 1.2.3.
  auto d = make(R"(,"versionfilter":{"kind":"semver","pattern":"~1.2.0"},"tagfilter":"^1")");
  core::result::Source r;
  ASSERT_TRUE(d->Source({}, Resolver{}, r));
  ASSERT_EQ(r.Information, "1.2.3");
  // The arguments name 1.2.2, yet the version stored by Source on the same object takes
  // precedence.
  auto notes = d->Changelog("1.2.2", "1.2.2");
  ASSERT_TRUE(notes && notes->size() == 1);
  EXPECT_EQ((*notes)[0].Title, "1.2.3");
  // Not swapped for the highest version: latest's own manifest and section.
  notes = make()->Changelog("", "latest");
  ASSERT_TRUE(notes && notes->size() == 1);
  EXPECT_NE((*notes)[0].Body.find("Rolling."), std::string::npos);
  EXPECT_FALSE(make()->Changelog("", ""));
}

TEST(DockerImageChangelogRewrites, GitHubTreeAndGiteaSrcBecomeRawAddresses) {
  struct Case {
    std::string in, github, gitea;
  };
  // raw=1 is not empty, so that query stays untouched, while an empty raw counts as unset and
  // becomes true. In the last case "tree" is the second segment and the fourth is "o", so nothing
  // is swapped.
  for (const Case& c : std::vector<Case>{
           {"https://github.com/o/r/tree/main/CHANGELOG.md", "https://github.com/o/r/blob/main/CHANGELOG.md?raw=true",
            "https://github.com/o/r/tree/main/CHANGELOG.md"},
           {"https://github.com/o/r/blob/main/C.md?raw=1&a=b", "https://github.com/o/r/blob/main/C.md?raw=1&a=b", ""},
           {"https://github.com/o/r/blob/main/C.md?raw=&z=1", "https://github.com/o/r/blob/main/C.md?raw=true&z=1", ""},
           {"https://codeberg.org/o/r/src/branch/main/C.md", "", "https://codeberg.org/o/r/raw/branch/main/C.md"},
           {"https://codeberg.org/tree/r/o/C.md", "", "https://codeberg.org/tree/r/o/C.md"},
       }) {
    if (!c.github.empty()) {
      auto u = url::Parse(c.in);
      ASSERT_TRUE(u);
      redirectToGitHubRawContent(*u);
      EXPECT_EQ(u->String(), c.github);
    }
    if (!c.gitea.empty()) {
      auto u = url::Parse(c.in);
      ASSERT_TRUE(u);
      redirectToGiteaRawContent(*u);
      EXPECT_EQ(u->String(), c.gitea);
    }
  }
  // Holds only while KORVATINE_TEST_GITHUB_URL is unset, hence a plain TEST without the fixture.
  EXPECT_EQ(gitHubHost(), "github.com");
}

}  // namespace
}  // namespace korvatine::plugins::resources::dockerimage
