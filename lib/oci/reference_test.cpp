/*
 * Checks the strict and the normalized parser and the loopback test against tables of literal
 * inputs. Strict cases compare the three parsed fields, normalized ones compare the text String()
 * writes back.
 */
#include "lib/oci/reference.hpp"

#include <gtest/gtest.h>

namespace korvatine::oci {
namespace {

// Sixty-four lower-case hex digits give the form a sha256 digest needs; no content with this hash
// has to exist.
const std::string kDigest = "sha256:" + std::string(64, 'a');

TEST(OciReference, ParsesStrictForms) {
  struct Case {
    std::string text, registry, repository, reference;
  } cases[] = {
      {"127.0.0.1:5000/pol/demo", "127.0.0.1:5000", "pol/demo", ""},
      {"127.0.0.1:5000/pol/demo:1.2.0", "127.0.0.1:5000", "pol/demo", "1.2.0"},
      {"ghcr.io/a/b@" + kDigest, "ghcr.io", "a/b", kDigest},
      {"ghcr.io/a/b:v1@" + kDigest, "ghcr.io", "a/b", kDigest},
      {"localhost/x", "localhost", "x", ""},
      {"[::1]:5000/x:latest", "[::1]:5000", "x", "latest"},
      {"reg.example/a.b/c__d/e--f:T_1.x-y", "reg.example", "a.b/c__d/e--f", "T_1.x-y"},
  };
  for (const auto& c : cases) {
    auto r = ParseReference(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(r->Registry, c.registry) << c.text;
    EXPECT_EQ(r->Repository, c.repository) << c.text;
    EXPECT_EQ(r->Reference, c.reference) << c.text;
  }
  // Writing back has to pick the right separator: "@" before a digest, ":" before a tag.
  EXPECT_EQ(ParseReference("ghcr.io/a/b@" + kDigest)->String(), "ghcr.io/a/b@" + kDigest);
  EXPECT_EQ(ParseReference("ghcr.io/a/b:1")->String(), "ghcr.io/a/b:1");
}

TEST(OciReference, RefusesMalformedReferences) {
  // Near misses: the md5 digest has the right length for md5 but is not a known algorithm, "abc"
  // is too short for sha256, and "a/b_" ends in a separator.
  for (const std::string& text : std::vector<std::string>{"demo", "", "/x", "ghcr.io/", "ghcr.io/A/b", "ghcr.io/a/b:", "ghcr.io/a/b:-x",
                                 "ghcr.io/a/b@sha256:abc", "ghcr.io/a/b@md5:" + std::string(32, 'a'),
                                 "ghcr.io/a//b", "ghcr.io/a/b_", "-bad.io/a", "ghcr.io:port/a", "a b/c"}) {
    auto r = ParseReference(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().is(ErrInvalidReference)) << text;
  }
}

TEST(OciReference, NormalizesLikeContainerClients) {
  // A missing tag becomes "latest", but a digest stays alone. "library/" is added on docker.io
  // only, so "localhost/app:1" comes back unchanged.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"alpine", "docker.io/library/alpine:latest"},
      {"user/app", "docker.io/user/app:latest"},
      {"index.docker.io/alpine:3", "docker.io/library/alpine:3"},
      {"127.0.0.1:5000/pol/demo", "127.0.0.1:5000/pol/demo:latest"},
      {"localhost/app:1", "localhost/app:1"},
      {"ghcr.io/a/b@" + kDigest, "ghcr.io/a/b@" + kDigest},
  };
  for (const auto& c : cases) {
    auto r = ParseNormalizedReference(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->String(), c.want);
  }
  EXPECT_FALSE(ParseNormalizedReference("Upper"));
}

TEST(OciReference, TellsLoopbackRegistries) {
  for (const char* h : {"127.0.0.1:5000", "localhost", "LOCALHOST:1", "[::1]:5000", "127.9.9.9"})
    EXPECT_TRUE(IsLoopbackRegistry(h)) << h;
  // "localhost.example" merely begins like a loopback name, and "[::2]" is one off the IPv6
  // loopback address.
  for (const char* h : {"ghcr.io", "10.0.0.1:5000", "localhost.example", "[::2]:1"})
    EXPECT_FALSE(IsLoopbackRegistry(h)) << h;
}

}  // namespace
}  // namespace korvatine::oci
