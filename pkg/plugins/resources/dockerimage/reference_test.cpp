/*
 * Checks the reference helpers on plain strings, with no registry or files involved. Tables cover
 * the step from tag to filter, the splitting of references and the reading of registry hosts. The
 * final test joins these steps by building whole specs from an image, a tag and a map of
 * credentials.
 */
#include <gtest/gtest.h>

#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

namespace korvatine::plugins::resources::dockerimage {
namespace {

TEST(DockerImageReferenceTest, TagFilterFromShape) {
  struct Case {
    const char *tag, *want;
  };
  // Compares the text of the filter, not what it matches, so a change in shape order shows up. The
  // rc and build rows prove that "." and "+" from a suffix are escaped; "7-slim-bookworm" proves
  // that the suffix starts at the first hyphen.
  for (const Case& c : std::vector<Case>{
           {"v1.25.3", R"(^v\d*(\.\d*){2}$)"},
           {"1.25.3", R"(^\d*(\.\d*){2}$)"},
           {"v3.19", R"(^v\d*(\.\d*){1}$)"},
           {"3.19", R"(^\d*(\.\d*){1}$)"},
           {"v7", R"(^v\d*$)"},
           {"20240101", R"(^\d*$)"},
           {"v2.1.0-alpine", R"(^v\d*(\.\d*){2}-alpine$)"},
           {"1.2.3-rc.1", R"(^\d*(\.\d*){2}-rc\.1$)"},
           {"1.2.3+build.7", R"(^\d*(\.\d*){2}\+build\.7$)"},
           {"v3.19-slim", R"(^v\d*(\.\d*){1}-slim$)"},
           {"3.19-slim", R"(^\d*(\.\d*){1}-slim$)"},
           {"v7-bookworm", R"(^v\d*-bookworm$)"},
           {"7-slim-bookworm", R"(^\d*-slim-bookworm$)"},
       }) {
    auto f = getTagFilterFromValue(c.tag);
    ASSERT_TRUE(f) << c.tag << ": " << f.error().message();
    EXPECT_EQ(*f, c.want) << c.tag;
  }
  for (auto [tag, msg] : std::vector<std::pair<const char*, const char*>>{
           {"", "no tag specified"},
           {"latest", "tag latest means nothing to me"},
           {"1.2.3.4", "no tag pattern identify"},
           {"bookworm", "no tag pattern identify"},
           {"stable", "no tag pattern identify"},
       }) {
    auto f = getTagFilterFromValue(tag);
    ASSERT_FALSE(f) << tag;
    EXPECT_EQ(f.error().message(), msg) << tag;
  }
}

TEST(DockerImageReferenceTest, ParseOCIReferenceInfo) {
  struct Case {
    const char *in, *name, *tag, *digest;
  };
  // A digest without a tag must not gain "latest", and a second "@" empties the name. The rows
  // with ports check that just a colon after the last "/" starts a tag, even behind an IPv6 host.
  for (const Case& c : std::vector<Case>{
           {"nginx", "nginx", "latest", ""},
           {"nginx:1.25@sha256:ab", "nginx", "1.25", "@sha256:ab"},
           {"nginx@sha256:ab", "nginx", "", "@sha256:ab"},
           {"a@b@c", "", "latest", ""},
           {"registry:5000/app:1.0", "registry:5000/app", "1.0", ""},
           {"registry:5000/app", "registry:5000/app", "latest", ""},
           {"[::1]:5000/app:2", "[::1]:5000/app", "2", ""},
       }) {
    auto r = ParseOCIReferenceInfo(c.in);
    EXPECT_EQ(r.Name, c.name) << c.in;
    EXPECT_EQ(r.Tag, c.tag) << c.in;
    EXPECT_EQ(r.Digest, c.digest) << c.in;
  }
}

TEST(DockerImageReferenceTest, RegistryEndpoint) {
  // Three spellings of Docker Hub come down to one host, a port stays part of the host, and a name
  // that does not parse gives an empty string.
  for (auto [image, host] : std::vector<std::pair<const char*, const char*>>{
           {"", ""},
           {"nginx", "docker.io"},
           {"docker.io/library/nginx", "docker.io"},
           {"index.docker.io/library/nginx", "docker.io"},
           {"ghcr.io/org/app", "ghcr.io"},
           {"127.0.0.1:5000/app", "127.0.0.1:5000"},
           {"Bad Image", ""},
       }) {
    EXPECT_EQ(sanitizeRegistryEndpoint(image), host) << image;
  }
}

TEST(DockerImageReferenceTest, SpecFromImage) {
  // The initializers stand for username, password and token, in that order.
  std::map<std::string, utils::docker::InlineKeyChain> auths{{"docker.io", {"hub", "pw", ""}},
                                                             {"ghcr.io", {"", "", "tok"}}};
  // Each spelling must find the "docker.io" credentials while Image keeps the text it was given.
  for (const char* image : {"nginx", "docker.io/library/nginx", "index.docker.io/library/nginx"}) {
    auto s = NewDockerImageSpecFromImage(image, "1.25.3", auths);
    ASSERT_TRUE(s) << image;
    EXPECT_EQ(s->Image, image);
    EXPECT_EQ(s->TagFilter, R"(^\d*(\.\d*){2}$)");
    EXPECT_EQ(s->VersionFilter.Kind, "semver");
    EXPECT_EQ(s->VersionFilter.Pattern, ">=1.25.3");
    EXPECT_EQ(s->InlineKeyChain.Username, "hub") << image;
    EXPECT_EQ(s->InlineKeyChain.Password, "pw");
    // Tag stays empty because the version filter is to choose it.
    EXPECT_TRUE(s->Tag.empty() && s->Architectures.empty() && s->Architecture.empty());
  }
  // An unknown host is no failure: the spec exists and its key chain is empty.
  auto g = NewDockerImageSpecFromImage("quay.io/app", "v2", auths);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->InlineKeyChain.Empty());
  EXPECT_EQ(NewDockerImageSpecFromImage("ghcr.io/o/app", "v2", auths)->InlineKeyChain.Token, "tok");
  // Credentials for the host do not help when the tag has no shape to follow.
  EXPECT_FALSE(NewDockerImageSpecFromImage("nginx", "stable", auths));
}

}  // namespace
}  // namespace korvatine::plugins::resources::dockerimage
