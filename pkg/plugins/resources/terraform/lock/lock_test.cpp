/*
 * Exercises the lock resource at two levels: spec checks and HCL helpers on plain strings, then
 * whole Target and Condition runs against a local fake registry. The fixture ties the parts
 * together: its helpers write lock files into a temporary directory, build a resource from a spec,
 * and build the expected text from the hashes the fake publishes. Files are compared as whole
 * texts, so layout, hash order and neighbouring blocks count as much as the version. Environment
 * variables redirect the default and OpenTofu registries to the fake, and they must be cleared
 * again after each test.
 */
#include "pkg/plugins/resources/terraform/lock/lock.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "lib/io/writer.hpp"
#include "lib/testservers/terraform/registry.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/plugins/resources/terraform/testing.hpp"
#include "pkg/plugins/resources/testing.hpp"

namespace korvatine::plugins::resources::terraform::lock {
namespace {

namespace pr = core::pathresolver;
using fs::testing::TempDir;

// Success becomes an empty string, so a comparison with "" prints the error's own text when a call
// fails unexpectedly.
std::string err(const Status& s) { return s ? "" : s.error().message(); }

// The empty spec must log both of its problems in one go, which shows that validation does not
// stop at the first. The second case has a provider, so only the clash of the two file keys is
// expected.
TEST(TerraformLockSpec, ValidationLogsEveryProblem) {
  struct Case {
    Value spec;
    std::vector<std::string> logged;
  } cases[] = {
      {Value::object(), {"terraform/lock file undefined", "terraform/lock provider undefined"}},
      {{{"file", "a"}, {"files", {"b"}}, {"provider", "hashicorp/null"}},
       {"parameter \"file\" and \"files\" are mutually exclusive"}},
  };
  for (const auto& c : cases) {
    io::StringWriter out;
    auto stop = log::Capture(&out);
    auto r = TerraformLock::New(c.spec);
    // Capturing ends before the assertions because ASSERT_FALSE returns from the test at once and
    // would skip a later call.
    stop();
    ASSERT_FALSE(r) << c.spec.dump();
    EXPECT_TRUE(r.error().is(ErrWrongSpec));
    for (const auto& l : c.logged) EXPECT_NE(out.str().find(l), std::string::npos) << l;
  }
  // Here the provider key is present but malformed: a/b/c/d has four parts, while
  // [hostname/]namespace/type allows three at most. The error therefore comes from parsing the
  // address.
  auto bad = TerraformLock::New({{"file", "a"}, {"provider", "a/b/c/d"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("invalid provider address"), std::string::npos) << bad.error().message();
}

TEST(TerraformLockHcl, ParseHclNamesTheFile) {
  // The expected position 2,13 is the end of the second line: two spaces, seven letters, a space,
  // the equals sign and a space fill columns 1 to 12, and the missing expression would begin at
  // 13.
  auto bad = ParseHcl("provider \"x\" {\n  version = \n}\n", "locks/.terraform.lock.hcl");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "✗ failed to parse file \"locks/.terraform.lock.hcl\": locks/.terraform.lock.hcl:2,13: Invalid expression; "
            "Expected the start of an expression, but found an invalid expression token.");
  // Empty text is a valid HCL body without blocks, so it parses; a missing provider is a matter
  // for the later lookup.
  EXPECT_TRUE(ParseHcl("", "empty.hcl"));
}

// Each hash must come out as a quoted literal with inner quotes escaped, so zh:"q" is written as
// "zh:\"q\"". The last entry also ends in a comma.
TEST(TerraformLockHcl, HashListHasOneHashPerLine) {
  auto tree = ParseHcl("provider \"p\" {\n  hashes = []\n}\n", "f");
  ASSERT_TRUE(tree);
  ::korvatine::hcl::Editor e(*tree);
  // The block pointer must come from the same tree the editor was built on, since the edit is
  // located by that block.
  e.SetAttributeTokens(&tree->body.blocks[0], "hashes", tokensForListPerLine({"h1:a", "zh:\"q\""}));
  auto out = ::korvatine::hcl::Format(e.Bytes());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "provider \"p\" {\n  hashes = [\n    \"h1:a\",\n    \"zh:\\\"q\\\"\",\n  ]\n}\n");
}

// The shared TLS registry; SSL_CERT_FILE trusts its CA while a test runs.
class TerraformLockRegistry : public terraform::testing::FakeRegistrySuite {
 protected:

  // The variables belong to the whole process, so one left set would redirect later tests.
  // Clearing them here also works after a failed ASSERT, because TearDown still runs; unsetting a
  // variable that was not set does nothing.
  void TearDown() override {
    FakeRegistrySuite::TearDown();
    ::unsetenv("KORVATINE_TEST_OPENTOFU_REGISTRY_URL");
    ::unsetenv("KORVATINE_TEST_TERRAFORM_REGISTRY_URL");
  }

  void write(const std::string& name, const std::string& content) { ASSERT_TRUE(fs::WriteFile(dir / name, content)); }
  // The marker keeps an absent file distinguishable from an empty one in a failed comparison.
  std::string read(const std::string& name) { return fs::ReadFile(dir / name).value_or("<missing>"); }
  // Relative names in a spec resolve under the temporary directory, while reported names stay as
  // the spec gave them, such as ".terraform.lock.hcl".
  pr::Resolver resolver() const { return pr::New(nullptr, dir.path(), {}); }
  std::unique_ptr<TerraformLock> make(Value spec) { return resources::testing::New<TerraformLock>(spec); }
  // The address carries the fake's own host, so the hash requests reach it. Another namespace
  // selects another of its providers, such as "nopkgs".
  std::string provider(const std::string& ns = "hashicorp") const { return registry->host() + "/" + ns + "/null"; }

  // A lock file whose block for the fake's provider holds `body`.
  std::string lock(const std::string& body, const std::string& ns = "hashicorp") const {
    // The aws block in front is a decoy. It appears unchanged in the expected texts too, so an
    // edit that lands in the wrong block fails the comparison.
    return "provider \"registry.terraform.io/hashicorp/aws\" {\n  version = \"5.0.0\"\n  hashes = [\n    \"h1:x\",\n  ]\n}\n\n"
           "provider \"" + provider(ns) + "\" {\n" + body + "}\n";
  }
  // Expected hashes for a platform list: the published zh entries plus one h1 for each platform.
  // They are sorted because the file comparison is textual and the resource writes them in sorted
  // order.
  std::vector<std::string> wanted(const std::vector<std::string>& platforms) const {
    std::vector<std::string> out = registry->zh();
    for (const auto& p : platforms) out.push_back(registry->h1(p));
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string hashLines(const std::vector<std::string>& hashes) {
    std::string out = "  hashes = [\n";
    for (const auto& h : hashes) out += "    \"" + h + "\",\n";
    return out + "  ]\n";
  }

  TempDir dir;
};

// Each case runs dry first and then for real. Between them the cases cover a new version, hashes
// that differ only in order, a file already up to date, constraints kept on request, and
// constraints that were absent and must not be added. The last one also checks that a trailing
// comment survives the edit.
TEST_F(TerraformLockRegistry, TargetMessagesAndLayouts) {
  const std::vector<std::string> platforms{"linux_amd64", "darwin_arm64"};
  const auto hashes = wanted(platforms);
  // The same hashes in reverse order count as a change, because the lists are compared element by
  // element.
  auto reversed = hashes;
  std::reverse(reversed.begin(), reversed.end());
  const std::string p = provider();
  // The padding comes from formatting: "version" has 7 letters and "constraints" 11, so four extra
  // spaces line up the equals signs. The multi-line hashes attribute is not aligned with them.
  const std::string done = lock("  version     = \"3.2.2\"\n  constraints = \"3.2.2\"\n" + hashLines(hashes));
  struct Case {
    std::string name, before, after, description;
    bool skipConstraints = false;
  } cases[] = {
      {"new version", lock("  version = \"3.2.1\"\n  constraints = \">= 3.0\"\n  hashes = [\"h1:old\"]\n"), done,
       "changes detected:\n\t\"" + p + "\" updated from \"3.2.1\" to \"3.2.2\" in file \".terraform.lock.hcl\""},
      {"same hashes in another order",
       lock("  version     = \"3.2.2\"\n  constraints = \"3.2.2\"\n" + hashLines(reversed)), done,
       "changes detected:\n\t\"" + p + "\" already set to \"3.2.2\", hashes for the provider have been updated in "
       "file \".terraform.lock.hcl\""},
      {"already set", done, done,
       "no changes detected:\n\t\"" + p + "\" already set to \"3.2.2\", from file \".terraform.lock.hcl\", "},
      {"constraints kept", lock("  version = \"3.2.1\"\n  constraints = \">= 3.0\"\n  hashes = []\n"),
       lock("  version     = \"3.2.2\"\n  constraints = \">= 3.0\"\n" + hashLines(hashes)),
       "changes detected:\n\t\"" + p + "\" updated from \"3.2.1\" to \"3.2.2\" in file \".terraform.lock.hcl\"", true},
      {"constraints never added", lock("  version = \"3.2.1\" # pinned\n  hashes = []\n"),
       lock("  version = \"3.2.2\" # pinned\n" + hashLines(hashes)),
       "changes detected:\n\t\"" + p + "\" updated from \"3.2.1\" to \"3.2.2\" in file \".terraform.lock.hcl\""},
  };
  for (const auto& c : cases) {
    write(".terraform.lock.hcl", c.before);
    auto t = make({{"file", "file://.terraform.lock.hcl"}, {"provider", p}, {"platforms", platforms},
                   {"skipconstraints", c.skipConstraints}});
    // One resource serves both runs. The real run must report the same change again, so it has to
    // start from the file on disk and not from the text the dry run edited in memory.
    for (bool dryRun : {true, false}) {
      core::result::Target r;
      ASSERT_EQ(err(t->Target({}, "3.2.2", nullptr, resolver(), dryRun, r)), "") << c.name;
      EXPECT_EQ(r.Description, c.description) << c.name;
      EXPECT_EQ(r.NewInformation, "3.2.2");
      // The expected outcome follows from the texts alone: identical before and after means
      // SUCCESS with no files listed, anything else means ATTENTION with the one file.
      const bool changed = c.before != c.after;
      EXPECT_EQ(r.Changed, changed) << c.name;
      EXPECT_EQ(r.Result, changed ? core::result::ATTENTION : core::result::SUCCESS) << c.name;
      EXPECT_EQ(r.Files, changed ? std::vector<std::string>{".terraform.lock.hcl"} : std::vector<std::string>{});
      EXPECT_EQ(read(".terraform.lock.hcl"), dryRun ? c.before : c.after) << c.name << (dryRun ? " (dry run)" : "");
    }
  }
}

// Without platforms in the spec, the hashes must come from a walk over all platforms the registry
// publishes. The version comes from the spec's value here, since the source passed to Target is
// empty.
TEST_F(TerraformLockRegistry, AllPlatformWalkCopiesThePublishedHashes) {
  write(".terraform.lock.hcl", lock("  version = \"3.2.1\"\n  hashes = []\n"));
  auto t = make({{"file", ".terraform.lock.hcl"}, {"provider", provider()}, {"value", "3.2.2"}});
  core::result::Target r;
  ASSERT_EQ(err(t->Target({}, "", nullptr, resolver(), false, r)), "");
  // Every platform's h1 and the one zh the metadata repeats, once each.
  std::vector<std::string> want{registry->h1("darwin_arm64"), registry->h1("linux_amd64"),
                                registry->h1("windows_amd64"), registry->zh().front()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(read(".terraform.lock.hcl"), lock("  version = \"3.2.2\"\n" + hashLines(want)));

  // Two ways the walk can fail: no platform is published for the version, as for 3.2.1 and 9.9.9,
  // or platforms exist but carry no h1 hashes, as for "nopkgs". With no platforms in the spec
  // there is nothing to fall back to, so both are errors.
  struct Case {
    std::string ns, version, want;
  } cases[] = {
      {"hashicorp", "3.2.1",
       "✗ failed to query provider locks for provider: \"" + provider() + "\", version: \"3.2.1\", for all "
       "platforms: the registry publishes no platform for version \"3.2.1\""},
      {"hashicorp", "9.9.9",
       "✗ failed to query provider locks for provider: \"" + provider() + "\", version: \"9.9.9\", for all "
       "platforms: the registry publishes no platform for version \"9.9.9\""},
      {"nopkgs", "3.2.2",
       "✗ failed to query provider locks for provider: \"" + provider("nopkgs") + "\", version: \"3.2.2\", for all "
       "platforms: the registry does not publish h1 hashes for version \"3.2.2\""},
  };
  for (const auto& c : cases) {
    const std::string before = lock("  version = \"3.2.1\"\n  hashes = []\n", c.ns);
    write(".terraform.lock.hcl", before);
    auto bad = make({{"file", ".terraform.lock.hcl"}, {"provider", provider(c.ns)}});
    core::result::Target br;
    EXPECT_EQ(err(bad->Target({}, c.version, nullptr, resolver(), false, br)), c.want);
    // Target asks for the hashes before it edits any text, so the file must still be exactly as it
    // was.
    EXPECT_EQ(read(".terraform.lock.hcl"), before);
  }
}

// The variable makes the fake count as the OpenTofu registry. The walk over all platforms then
// fails for want of h1 hashes, but the spec lists a platform, so the failure is only logged and
// that platform's hashes are used.
TEST_F(TerraformLockRegistry, OpenTofuRegistryFallsBackToThePlatforms) {
  ::setenv("KORVATINE_TEST_OPENTOFU_REGISTRY_URL", ("https://" + registry->host()).c_str(), 1);
  write(".terraform.lock.hcl", lock("  version = \"3.2.1\"\n  hashes = []\n", "nopkgs"));
  auto t = make({{"file", ".terraform.lock.hcl"}, {"provider", provider("nopkgs")}, {"platforms", {"linux_amd64"}}});
  io::StringWriter out;
  core::result::Target r;
  auto stop = log::Capture(&out);
  // The status is kept and checked after capturing has stopped, so a failed assertion cannot leave
  // the log redirected.
  Status st = t->Target({}, "3.2.2", nullptr, resolver(), false, r);
  stop();
  ASSERT_EQ(err(st), "");
  EXPECT_NE(out.str().find("failed to query provider locks for provider \"" + provider("nopkgs") + "\", version "
                           "\"3.2.2\", for all platforms, falling back to platforms [\"linux_amd64\"]: the registry "
                           "does not publish h1 hashes for version \"3.2.2\""),
            std::string::npos)
      << out.str();
  EXPECT_EQ(read(".terraform.lock.hcl"), lock("  version = \"3.2.2\"\n" + hashLines(wanted({"linux_amd64"})), "nopkgs"));
}

// Each spec is accepted by New and fails in Target, at a different step: loading the file,
// fetching hashes, finding the block or reading its attributes. The expected texts pin down which
// step reports the problem.
TEST_F(TerraformLockRegistry, FailuresLeaveTheFilesAlone) {
  // The fake stands in for the default registry of an address without host.
  ::setenv("KORVATINE_TEST_TERRAFORM_REGISTRY_URL", ("https://" + registry->host()).c_str(), 1);
  const std::string p = provider();
  // Same namespace and type as the wanted provider but another host, so a lookup that ignored the
  // host would wrongly find this block.
  write("other.hcl", "provider \"registry.terraform.io/hashicorp/null\" {\n  version = \"1\"\n  hashes = []\n}\n");
  write("noversion.hcl", lock("  hashes = []\n"));
  write("nohashes.hcl", lock("  version = \"3.2.1\"\n"));
  write("ok.hcl", lock("  version = \"3.2.1\"\n  hashes = []\n"));
  struct Case {
    Value spec;
    std::string want;
  } cases[] = {
      {{{"file", "other.hcl"}, {"provider", p}, {"platforms", {"linux_amd64"}}},
       "✗ cannot find value for \"" + p + "\" from file \"other.hcl\""},
      {{{"file", "other.hcl"}, {"provider", "hashicorp/aws"}, {"platforms", {"linux_amd64"}}},
       "✗ cannot find value for \"" + registry->host() + "/hashicorp/aws\" from file \"other.hcl\""},
      {{{"file", "noversion.hcl"}, {"provider", p}, {"platforms", {"linux_amd64"}}},
       "✗ provider \"" + p + "\" in file \"noversion.hcl\" has no \"version\" attribute"},
      {{{"file", "nohashes.hcl"}, {"provider", p}, {"platforms", {"linux_amd64"}}},
       "✗ provider \"" + p + "\" in file \"nohashes.hcl\" has no \"hashes\" attribute"},
      {{{"file", "nope.hcl"}, {"provider", p}}, "✗ The specified file \"" + dir / "nope.hcl" + "\" does not exist"},
      {{{"file", "https://example.test/.terraform.lock.hcl"}, {"provider", p}},
       "✗ URL scheme is not supported for HCL target: \"https://example.test/.terraform.lock.hcl\""},
      {{{"file", "ok.hcl"}, {"provider", p}, {"platforms", {"linux"}}},
       "✗ failed to query provider locks for provider: \"" + p + "\", version: \"3.2.2\", platforms: [\"linux\"]: "
       "platform \"linux\" is not of the form os_arch"},
      {{{"files", {"ok.hcl", "other.hcl"}}, {"provider", p}, {"platforms", {"linux_amd64"}}},
       "✗ cannot find value for \"" + p + "\" from file \"other.hcl\""},
  };
  for (const auto& c : cases) {
    // A fresh resource for each case keeps loaded files and remembered hashes from leaking into
    // the next one.
    auto t = make(c.spec);
    core::result::Target r;
    EXPECT_EQ(err(t->Target({}, "3.2.2", nullptr, resolver(), false, r)), c.want) << c.spec.dump();
  }
  // Nothing was written, not even the file whose edit was made.
  EXPECT_EQ(read("ok.hcl"), lock("  version = \"3.2.1\"\n  hashes = []\n"));
}

// A condition holds only when both version and hashes match. The second half also checks that
// hashes fetched once for a version are reused by the same resource.
TEST_F(TerraformLockRegistry, ConditionAndRememberedHashes) {
  const std::vector<std::string> platforms{"linux_amd64"};
  write("lock.hcl", lock("  version = \"3.2.2\"\n" + hashLines(wanted(platforms))));
  auto t = make({{"file", "lock.hcl"}, {"provider", provider()}, {"platforms", platforms}});
  bool pass = false;
  std::string message;
  ASSERT_EQ(err(t->Condition({}, "3.2.2", nullptr, resolver(), pass, message)), "");
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, "Path \"" + provider() + "\", from file \"lock.hcl\", is correctly set to \"3.2.2\"");
  // The request log is taken after the first check, so an unchanged log at the end proves the
  // second one stayed off the network.
  const std::string seen = registry->requests();
  // The same version again: answered without a request.
  write("lock.hcl", lock("  version = \"3.2.2\"\n  hashes = [\"h1:other\"]\n"));
  ASSERT_EQ(err(t->Condition({}, "3.2.2", nullptr, resolver(), pass, message)), "");
  // Only the hashes differ now. The message names versions alone, which is why it shows 3.2.2 on
  // both sides.
  EXPECT_FALSE(pass);
  EXPECT_EQ(message,
            "Path \"" + provider() + "\", from file \"lock.hcl\", is incorrectly set to \"3.2.2\" and should be \"3.2.2\"");
  EXPECT_EQ(registry->requests(), seen);

  // Neither file exists, yet the error is about their number, so the count is checked before
  // anything is read.
  auto two = make({{"files", {"a.hcl", "b.hcl"}}, {"provider", provider()}});
  EXPECT_EQ(err(two->Condition({}, "3.2.2", nullptr, resolver(), pass, message)),
            "✗ terraform/lock condition only supports one file");
  core::result::Source src;
  EXPECT_EQ(err(t->Source({}, resolver(), src)), "Source not supported for the plugin terraform/lock");
}

}  // namespace
}  // namespace korvatine::plugins::resources::terraform::lock
