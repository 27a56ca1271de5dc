/*
 * Runs the repository client against an HTTP server on a local port that demands tokens, and
 * against an in-memory client that records requests. FakeRegistry answers 401 with a challenge
 * until the expected token arrives, so a passing call has gone through the token exchange as well.
 * The scopes it granted and the registries FixedStore was asked about show how often tokens and
 * credentials were fetched. Further tests cover image configs, platform selection, a credential
 * helper run as a real process, and where credentials must not go.
 */
#include "lib/oci/registry.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "lib/format/format.hpp"
#include "lib/fs/testing.hpp"
#include "lib/hash/hash.hpp"
#include "lib/http/redirectprobe.hpp"
#include "lib/http/testing.hpp"

namespace korvatine::oci {
namespace {

// Returns the same credential for whatever registry is asked and notes the name, so tests can tell
// whether and how often the client looked.
class FixedStore : public CredentialStore {
 public:
  explicit FixedStore(Credential c) : c_(std::move(c)) {}
  Result<Credential> Get(const std::string& registry) override {
    asked.push_back(registry);
    return c_;
  }
  std::vector<std::string> asked;

 private:
  Credential c_;
};

// A registry that wants Bearer tokens from its token service, which wants
// Basic credentials, and that lists its tags two per page.
class FakeRegistry {
 public:
  FakeRegistry() {
    auto& s = server.server();
    // The GET form of the token service: Basic credentials in, the token under "token".
    s.Get("/token", [this](const httplib::Request& req, httplib::Response& res) {
      grant(req, res, req.get_header_value("Authorization") == "Basic " + hash::Base64Encode("alice:s3cret"), "token");
    });
    // Identity tokens are traded for access tokens with an OAuth2 form.
    s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      // The POST form answers under "access_token" instead, so the client has to understand both
      // keys.
      grant(req, res,
            req.get_param_value("grant_type") == "refresh_token" && req.get_param_value("refresh_token") == "identity",
            "access_token");
    });
    s.Get("/v2/pol/demo/tags/list", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res, "repository:pol/demo:pull")) return;
      // Without "last" this is the first page, whose link is relative and carries a query; the
      // client must resolve it to reach the page holding "c".
      if (req.get_param_value("last").empty()) {
        res.set_header("Link", "</v2/pol/demo/tags/list?last=b&n=2>; rel=\"next\"");
        res.set_content(R"({"name":"pol/demo","tags":["a","b"]})", "application/json");
      } else {
        res.set_content(R"({"name":"pol/demo","tags":["c"]})", "application/json");
      }
    });
    s.Get("/v2/pol/demo/manifests/1.0.0", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res, "repository:pol/demo:pull")) return;
      // The header matches the content here, so the client's comparison of the two passes.
      res.set_header("Docker-Content-Digest", Digest(manifest));
      res.set_content(manifest, MediaTypeImageManifest);
    });
    s.Get("/v2/pol/demo/manifests/old", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res, "repository:pol/demo:pull")) return;
      // Handlers run on the server's threads, so what they record is written under mu.
      std::lock_guard lock(mu);
      accepts.push_back(req.get_header_value("Accept"));
      // No digest header is sent with this one, which leaves the client to compute the digest
      // itself.
      res.set_content(R"({"schemaVersion":1,"name":"pol/demo","tag":"old","architecture":"amd64"})",
                      MediaTypeDockerManifestSchema1Signed);
    });
    s.Get("/v2/pol/demo/manifests/busy", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res, "repository:pol/demo:pull")) return;
      // A 429 behind a valid token, so the status comes from the registry and not from the token
      // service.
      res.status = 429;
      res.set_content(R"({"errors":[{"code":"TOOMANYREQUESTS","message":"slow down"}]})", "application/json");
    });
    s.Post("/v2/pol/demo/blobs/uploads/", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res, "repository:pol/demo:pull,push")) return;
      res.status = 202;
      // Relative and with a query of its own: the client has to resolve it and append the digest
      // with "&".
      res.set_header("Location", "/v2/pol/demo/blobs/uploads/u1?state=x");
    });
    s.Put("/v2/pol/demo/blobs/uploads/u1", [this](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req, res, "repository:pol/demo:pull,push")) return;
      std::lock_guard lock(mu);
      uploaded = req.body;
      uploadDigest = req.get_param_value("digest");
      res.status = 201;
    });
    // Started once the routes above are in place.
    server.Start();
  }

  // Answers a token request: 401 unless `allowed`, else a token for the
  // scope asked, under the key `field`.
  void grant(const httplib::Request& req, httplib::Response& res, bool allowed, const std::string& field) {
    std::lock_guard lock(mu);
    if (!allowed) {
      res.status = 401;
      return;
    }
    std::string scope = req.get_param_value("scope");
    scopes.push_back(scope);
    // The token spells out its scope, such as "tok repository:pol/demo:pull", which lets
    // authorized() check the scope by comparing strings.
    res.set_content(R"({")" + field + R"(":"tok )" + scope + R"("})", "application/json");
  }
  // Demands the exact scope: a token for "pull,push" does not open a route that wants "pull". On
  // failure it has already written the 401 answer, so the handler just returns.
  bool authorized(const httplib::Request& req, httplib::Response& res, const std::string& scope) {
    if (req.get_header_value("Authorization") == "Bearer tok " + scope) return true;
    res.status = 401;
    // The realm is on this same server and therefore loopback, which is why the client may send
    // credentials to it over plain HTTP.
    res.set_header("WWW-Authenticate", "Bearer realm=\"" + server.URL("/token") + "\",service=\"fake\",scope=\"" + scope + "\"");
    res.set_content(R"({"errors":[{"code":"UNAUTHORIZED","message":"authentication required"}]})", "application/json");
    return false;
  }

  // The port is known only once the server runs, so the reference is built on demand.
  Reference ref() const { return Reference{"127.0.0.1:" + std::to_string(server.port()), "pol/demo", ""}; }

  http::testing::TestServer server;
  std::mutex mu;
  std::vector<std::string> scopes, accepts;
  std::string manifest = R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.empty.v1+json","digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","size":2},"layers":[]})";
  std::string uploaded, uploadDigest;
};

TEST(OciRepository, AnswersBearerChallengesAndFollowsTagPages) {
  FakeRegistry fake;
  auto creds = std::make_shared<FixedStore>(Credential{"alice", "s3cret", "", ""});
  Repository repo(fake.ref(), {.PlainHTTP = true, .Credentials = creds});

  auto tags = repo.Tags();
  ASSERT_TRUE(tags) << tags.error().message();
  // "c" is on the second page and shows that the link was followed.
  EXPECT_EQ(*tags, (std::vector<std::string>{"a", "b", "c"}));
  auto fetched = repo.FetchReference("1.0.0");
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(fetched->first.MediaType, MediaTypeImageManifest);
  EXPECT_EQ(fetched->first.Digest, Digest(fake.manifest));
  // Listing and fetching ask for pull only: one token serves both.
  EXPECT_EQ(fake.scopes, (std::vector<std::string>{"repository:pol/demo:pull"}));

  // Pushing needs a wider scope than the cached pull token has, so a second token is requested.
  auto blob = DescriptorFor(MediaTypeOctetStream, "layer bytes");
  ASSERT_TRUE(repo.Push(blob, "layer bytes"));
  EXPECT_EQ(fake.uploaded, "layer bytes");
  EXPECT_EQ(fake.uploadDigest, blob.Digest);
  EXPECT_EQ(fake.scopes.back(), "repository:pol/demo:pull,push");
  // Two tokens were fetched by now, but the store was asked once: the credential is kept after the
  // first lookup.
  EXPECT_EQ(creds->asked.size(), 1u);
}

TEST(OciRepository, ReadsEveryManifestTypeAndCarriesTheStatus) {
  FakeRegistry fake;
  auto creds = std::make_shared<FixedStore>(Credential{"alice", "s3cret", "", ""});
  // Replaces the default accept list, which names four types, by the full one.
  Repository repo(fake.ref(), {.PlainHTTP = true, .Credentials = creds, .ManifestMediaTypes = AllManifestMediaTypes()});
  auto old = repo.FetchReference("old");
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_EQ(old->first.MediaType, MediaTypeDockerManifestSchema1Signed);
  EXPECT_TRUE(IsSchema1MediaType(old->first.MediaType));
  ASSERT_FALSE(fake.accepts.empty());
  // The types are sent joined in one Accept header, so each is searched for as a substring.
  for (const std::string& t : AllManifestMediaTypes()) EXPECT_NE(fake.accepts.back().find(t), std::string::npos) << t;

  // No route exists for this tag, so the server answers 404 without a challenge. Resolve() uses
  // HEAD and has its own wording for errors; FetchReference() below uses GET and must carry the
  // same status.
  auto head = repo.Resolve("missing");
  ASSERT_FALSE(head);
  EXPECT_NE(head.error().message().find("unexpected status code 404"), std::string::npos) << head.error().message();
  EXPECT_EQ(StatusCode(head.error()), 404);
  EXPECT_TRUE(head.error().is(ErrNotFound));
  auto get = repo.FetchReference("missing");
  ASSERT_FALSE(get);
  EXPECT_EQ(StatusCode(get.error()), 404);
  EXPECT_TRUE(get.error().is(ErrNotFound));
  EXPECT_FALSE(IsTooManyRequests(get.error()));
  auto busy = repo.FetchReference("busy");
  ASSERT_FALSE(busy);
  // Told apart even behind a caller's context.
  EXPECT_TRUE(IsTooManyRequests(errorf("dating: %w", busy.error())));
  // Both are failures of a manifest request, yet only a 404 may count as not found.
  EXPECT_FALSE(busy.error().is(ErrNotFound));
}

// Covers a config with all the platform fields set, an empty one, and ones that must be refused.
TEST(OciImageConfig, ReadsThePlatformAndTheCreationDate) {
  auto c = UnmarshalImageConfig(
      R"({"architecture":"arm","os":"linux","variant":"v7","os.version":"1","os.features":["f"],)"
      R"("created":"2024-03-01T00:00:00Z","rootfs":{"type":"layers"}})");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Architecture, "arm");
  EXPECT_EQ(c->OS, "linux");
  EXPECT_EQ(c->Variant, "v7");
  EXPECT_EQ(c->OSVersion, "1");
  EXPECT_EQ(c->OSFeatures, std::vector<std::string>{"f"});
  EXPECT_EQ(c->Created, "2024-03-01T00:00:00Z");
  // None of the fields is required; an empty object is a valid config.
  EXPECT_TRUE(UnmarshalImageConfig("{}"));
  // An array, cut-off JSON, and fields of the wrong type, including a list whose element is not a
  // string.
  for (const char* bad : {"[]", "{", R"({"created":1})", R"({"os.features":"f"})", R"({"os.features":[1]})"}) {
    auto b = UnmarshalImageConfig(bad);
    ASSERT_FALSE(b) << bad;
    // rfind() with position 0 matches at the start of the text only, so this tests for a prefix.
    EXPECT_EQ(b.error().message().rfind("unmarshal image config", 0), 0u) << b.error().message();
  }
}

TEST(OciIndex, SelectsTheChildOfAPlatform) {
  // The digests are plain labels here, enough to tell which child was chosen.
  auto child = [](const char* digest, std::optional<Platform> p) {
    Descriptor d;
    d.MediaType = MediaTypeImageManifest;
    d.Digest = digest;
    d.Platform = std::move(p);
    return d;
  };
  Index index;
  index.Manifests = {child("sha256:arm", Platform{.Architecture = "arm", .OS = "linux", .Variant = "v7"}),
                     child("sha256:arm64", Platform{.Architecture = "arm64", .OS = "linux"}),
                     child("sha256:none", std::nullopt)};
  struct Case {
    Platform want;
    const char* digest;  // null: no child
  };
  // A wanted platform without a variant accepts the v7 child, while v6 does not. The child without
  // a platform is chosen for linux/amd64 alone: neither windows/amd64 nor linux/s390x may fall
  // back to it.
  for (const Case& c : std::vector<Case>{
           {{.Architecture = "arm64", .OS = "linux"}, "sha256:arm64"},
           {{.Architecture = "arm", .OS = "linux"}, "sha256:arm"},
           {{.Architecture = "arm", .OS = "linux", .Variant = "v7"}, "sha256:arm"},
           {{.Architecture = "arm", .OS = "linux", .Variant = "v6"}, nullptr},
           {{.Architecture = "amd64", .OS = "linux"}, "sha256:none"},
           {{.Architecture = "amd64", .OS = "windows"}, nullptr},
           {{.Architecture = "s390x", .OS = "linux"}, nullptr},
       }) {
    auto got = SelectPlatform(index, c.want);
    if (c.digest) {
      ASSERT_TRUE(got) << PlatformString(c.want) << ": " << got.error().message();
      EXPECT_EQ(got->Digest, c.digest) << PlatformString(c.want);
    } else {
      ASSERT_FALSE(got) << PlatformString(c.want);
      // The message names the platform that was wanted, not those on offer.
      EXPECT_NE(got.error().message().find("no child with platform " + PlatformString(c.want)), std::string::npos);
    }
  }
}

TEST(OciRepository, CredentialsFromTheContainerClientsHelper) {
  // DOCKER_CONFIG names a config.json whose credHelpers entry sends this
  // registry to docker-credential-test, found on PATH.
  fs::testing::TempDir dir;
  FakeRegistry fake;
  std::string host = fake.ref().Registry;
  // The host includes the server's port, so the entry can be written only after the server has
  // started.
  std::ofstream(dir.path() + "/config.json") << R"({"credHelpers":{")" + host + R"(":"test"}})";
  std::string helper = dir.path() + "/docker-credential-test";
  // The script reads the host from standard input and answers only to "get" for this registry.
  // Another command or host gives no output and a failing exit status.
  std::ofstream(helper) << "#!/bin/sh\nread host\n[ \"$1\" = get ] && [ \"$host\" = \"" + host +
                               "\" ] && echo '{\"Username\":\"alice\",\"Secret\":\"s3cret\"}'\n";
  ::chmod(helper.c_str(), 0755);
  // Copied into strings before setenv() is called, as that may invalidate what getenv() returned.
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* oldConfig = std::getenv("DOCKER_CONFIG");
  std::string savedConfig = oldConfig ? oldConfig : "";
  ::setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
  ::setenv("DOCKER_CONFIG", dir.path().c_str(), 1);
  auto store = DockerStore::New();
  ::setenv("PATH", oldPath.c_str(), 1);
  // A variable that was not set is removed again, because an empty DOCKER_CONFIG is not the same
  // as none.
  if (oldConfig) ::setenv("DOCKER_CONFIG", savedConfig.c_str(), 1);
  else ::unsetenv("DOCKER_CONFIG");
  // Asserted after the environment is restored, so a failure here does not carry over into other
  // tests.
  ASSERT_TRUE(store) << store.error().message();

  ::setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
  Repository repo(fake.ref(), {.PlainHTTP = true, .Credentials = *store});
  // The store is asked when the registry's challenge arrives, that is during this call, so the
  // helper has to be on PATH now. DOCKER_CONFIG has been restored already; the store works from
  // what New() read.
  auto tags = repo.Tags();
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(tags) << tags.error().message();
  EXPECT_EQ(tags->size(), 3u);
}

TEST(OciRepository, TradesIdentityTokensAndSendsRegistryTokensAsTheyAre) {
  FakeRegistry fake;
  // The third field is the refresh token. With it the client posts the form, and the server's
  // check for "identity" has to pass.
  Repository identity(fake.ref(), {.PlainHTTP = true, .Credentials = std::make_shared<FixedStore>(Credential{"", "", "identity", ""})});
  ASSERT_TRUE(identity.Tags());
  EXPECT_EQ(fake.scopes, (std::vector<std::string>{"repository:pol/demo:pull"}));

  // The fourth field is an access token, here already the value the fake accepts for pulling.
  Repository direct(fake.ref(), {.PlainHTTP = true,
                                 .Credentials = std::make_shared<FixedStore>(Credential{"", "", "", "tok repository:pol/demo:pull"})});
  ASSERT_TRUE(direct.Tags());
  // Still the one scope granted to the first repository: the second did not visit the token
  // service.
  EXPECT_EQ(fake.scopes.size(), 1u) << "no token request for a registry token";
}

TEST(OciRepository, ReportsRegistryErrorsAndWrongContent) {
  FakeRegistry fake;
  Repository anonymous(fake.ref(), {.PlainHTTP = true});
  // Without a store the token is asked for anonymously. The service refuses, and the error must
  // say that fetching the token was the step that failed.
  auto tags = anonymous.Tags();
  ASSERT_FALSE(tags);
  EXPECT_NE(tags.error().message().find("fetching token"), std::string::npos) << tags.error().message();

  auto creds = std::make_shared<FixedStore>(Credential{"alice", "s3cret", "", ""});
  Repository repo(fake.ref(), {.PlainHTTP = true, .Credentials = creds});
  auto missing = repo.FetchReference("9.9.9");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrNotFound));
  // Content that does not have the digest asked for is refused.
  fake.manifest += " ";
  auto d = DescriptorFor(MediaTypeImageManifest, "{}");
  EXPECT_FALSE(repo.FetchReference(d.Digest));
}

// Records every request; answers 401 with a Basic challenge, then 200.
class RecordingClient : public http::HTTPClient {
 public:
  // Accepts whatever Authorization value is sent; the test looks at whether one was sent at all.
  Result<http::Response> Do(const http::Request& req) override {
    requests.push_back(req);
    http::Response r;
    // Error messages take method and address from the request kept in the response, so it has to
    // be filled in.
    r.request = req;
    r.body = http::NewStringBody(R"({"tags":["1.0.0"]})");
    if (req.header.Get("Authorization").empty()) {
      r.statusCode = 401;
      r.header.Set("WWW-Authenticate", "Basic realm=\"r\"");
    } else {
      r.statusCode = 200;
    }
    return r;
  }
  std::vector<http::Request> requests;
};

TEST(OciRepository, KeepsCredentialsOffPlainHTTPToOtherHosts) {
  // The same setup with two hosts: one that must not get credentials over plain HTTP and one on
  // loopback that may.
  for (const std::string host : std::vector<std::string>{"registry.example:5000", "127.0.0.1:5000"}) {
    auto client = std::make_shared<RecordingClient>();
    auto creds = std::make_shared<FixedStore>(Credential{"alice", "s3cret", "", ""});
    std::vector<std::string> warnings;
    Repository repo(Reference{host, "pol/demo", ""},
                    {.HTTP = client, .PlainHTTP = true, .Credentials = creds,
                     .Warn = [&](const std::string& w) { warnings.push_back(w); }});
    auto tags = repo.Tags();
    bool loopback = host.starts_with("127.");
    // Withheld credentials leave the 401 as the final answer, so listing fails on the other host
    // and succeeds on loopback.
    EXPECT_EQ(tags.has_value(), loopback) << host;
    // The store is not even asked when its answer could not be used.
    EXPECT_EQ(creds->asked.empty(), !loopback) << host;
    // One warning for the withheld credential, none on loopback.
    EXPECT_EQ(warnings.size(), loopback ? 0u : 1u) << host;
    for (const auto& r : client->requests)
      if (!loopback) EXPECT_EQ(r.header.Get("Authorization"), "") << host;
  }
}

TEST(OciRepository, CredentialsDoNotFollowARedirectToAnotherHost) {
  http::testing::RedirectProbe probe(307, R"({"tags":[]})", "application/json", true);
  auto creds = std::make_shared<FixedStore>(Credential{"alice", "s3cret", "", ""});
  std::string host = probe.URL("");
  Repository repo(Reference{host.substr(7), "pol/demo", ""}, {.PlainHTTP = true, .Credentials = creds});
  (void)repo.Tags();
  // Proves that credentials were in play: the origin received them exactly once, after its
  // challenge.
  EXPECT_EQ(probe.AtOrigin(), std::vector<std::string>{"Authorization: Basic YWxpY2U6czNjcmV0"});
  // The redirect has to have been followed; otherwise finding nothing leaked would prove nothing.
  EXPECT_EQ(probe.Landed(), 1);
  // The element after "<<" is read only when the check fails, that is when the list is not empty.
  EXPECT_TRUE(probe.Leaked().empty()) << probe.Leaked()[0];
}

}  // namespace
}  // namespace korvatine::oci
