/*
 * Runs the resource against a fake TLS registry, from validation and address parsing to listings,
 * conditions, release notes and the reported settings. The validation and offline tests need no
 * server; the others use the fixture, which takes the registry's host from the shared suite and
 * builds each resource through New. Within a test the order of calls matters, because Source
 * performs the discovery and listing that the later checks of the API address and the source
 * repository depend on. Searches for release notes are replaced by lambdas, so the GitHub cases
 * ask no public site.
 */
#include "pkg/plugins/resources/terraform/registry/registry.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "lib/io/writer.hpp"
#include "lib/testservers/terraform/registry.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/plugins/resources/terraform/testing.hpp"
#include "pkg/plugins/resources/testing.hpp"

namespace korvatine::plugins::resources::terraform::registry {
namespace {

// Turns a status into text, with success as the empty string, so that one comparison checks both
// and a failed assertion prints the error itself.
std::string err(const Status& s) { return s ? "" : s.error().message(); }

// Each case must fail with ErrWrongSpec and log the lines it names. Only their presence is
// checked, not their order or the absence of others.
TEST(TerraformRegistrySpec, ValidationLogsEveryProblemBeforeFailing) {
  struct Case {
    Value spec;
    std::vector<std::string> logged;
  } cases[] = {
      {Value::object(),
       {"terraform/registry type undefined", "terraform/registry type must be one of: [provider module]",
        "terraform/registry namespace undefined", "terraform/registry name undefined"}},
      {{{"type", "provider"}, {"rawstring", "a/b"}, {"hostname", "h"}, {"namespace", "n"}, {"name", "x"}},
       {"terraform/registry rawstring and hostname are mutually exclusive",
        "terraform/registry rawstring and namespace are mutually exclusive",
        "terraform/registry rawstring and name are mutually exclusive"}},
      {{{"type", "provider"}, {"namespace", "hashicorp"}, {"name", "aws"}, {"targetsystem", "x"}},
       {"terraform/registry type provider does not support targetsystem"}},
      {{{"type", "module"}, {"namespace", "n"}, {"name", "x"}}, {"terraform/registry targetsystem undefined"}},
      {{{"type", "module"}, {"rawstring", "a/b/c"}, {"targetsystem", "x"}},
       {"terraform/registry rawstring and targetsystem are mutually exclusive"}},
      {{{"type", "other"}, {"rawstring", "a/b"}}, {"terraform/registry type must be one of: [provider module]"}},
  };
  for (const auto& c : cases) {
    io::StringWriter out;
    // Capturing covers only the call to New and ends before the assertions, which can leave the
    // test early.
    auto stop = log::Capture(&out);
    auto r = TerraformRegistry::New(c.spec);
    stop();
    ASSERT_FALSE(r) << c.spec.dump();
    EXPECT_TRUE(r.error().is(ErrWrongSpec)) << r.error().message();
    for (const auto& l : c.logged) EXPECT_NE(out.str().find("ERROR: " + l + "\n"), std::string::npos) << l << "\n" << out.str();
  }
}

// Adds to the shared suite a short way to build the resource and a resolver to hand to Source,
// Condition and Target.
class TerraformRegistryResource : public terraform::testing::FakeRegistrySuite {
 protected:

  std::unique_ptr<TerraformRegistry> make(const Value& spec) {
    return resources::testing::New<TerraformRegistry>(spec);
  }
  Resolver resolver() const { return core::pathresolver::New(nullptr, "", {}); }
};

// Building the resource (as `manifest show` does) never touches the
// network: service discovery waits for the first request.
TEST(TerraformRegistryOffline, BuildingAsksNothing) {
  auto r = TerraformRegistry::New({{"type", "provider"}, {"hostname", "127.0.0.1:9"}, {"namespace", "hashicorp"},
                                   {"name", "aws"}});
  ASSERT_TRUE(r) << r.error().message();
  // The address is already parsed although nothing has been asked: hostname, namespace and name
  // are joined in that order.
  EXPECT_EQ((*r)->address().String(), "127.0.0.1:9/hashicorp/aws");
}

TEST_F(TerraformRegistryResource, ProviderSourceAndCondition) {
  auto r = make({{"type", "provider"}, {"hostname", registry->host()}, {"namespace", "hashicorp"}, {"name", "aws"}});
  EXPECT_EQ(r->address().String(), registry->host() + "/hashicorp/aws");
  core::result::Source s;
  // Source has to run before the API address is checked, as the /v1/providers/ part is known only
  // after discovery.
  ASSERT_EQ(err(r->Source({}, resolver(), s)), "");
  EXPECT_EQ(r->address().API(), "https://" + registry->host() + "/v1/providers/hashicorp/aws/versions");
  // No filter is given, so semver with pattern * applies and compares numbers: 10.0.0 beats 9.0.0,
  // which the "latest" filter further down prefers.
  EXPECT_EQ(s.Information, "10.0.0");
  EXPECT_EQ(s.Result, core::result::SUCCESS);
  EXPECT_EQ(s.Description, "Terraform registry version 10.0.0 found");
  // A provider's listing gives no source repository, and so no notes are found for it.
  EXPECT_EQ(r->scm(), "");
  EXPECT_EQ(r->Changelog("1.2.0", "10.0.0"), std::nullopt);

  // The listing reaches the filter in byte order: "latest" takes the last one.
  auto latest = make({{"type", "provider"}, {"rawstring", registry->host() + "/hashicorp/aws"},
                      {"versionfilter", {{"kind", "latest"}, {"pattern", "latest"}}}});
  ASSERT_EQ(err(latest->Source({}, resolver(), s)), "");
  EXPECT_EQ(s.Information, "9.0.0");

  bool pass = false;
  std::string message;
  // The spec has no version of its own, so the source value passed in is the one checked.
  ASSERT_EQ(err(r->Condition({}, "9.0.0", nullptr, resolver(), pass, message)), "");
  EXPECT_TRUE(pass);
  EXPECT_EQ(message, "Terraform registry version \"9.0.0\" available");
  // A shortened version is not completed: 9.0 is reported as missing with a good status, whereas
  // the empty version below is an error.
  ASSERT_EQ(err(r->Condition({}, "9.0", nullptr, resolver(), pass, message)), "");
  EXPECT_FALSE(pass);
  EXPECT_EQ(message, "✗ terraform registry version \"9.0\" doesn't exist");
  EXPECT_EQ(err(r->Condition({}, "", nullptr, resolver(), pass, message)), "✗ version undefined");

  auto missing = make({{"type", "provider"}, {"hostname", registry->host()}, {"namespace", "hashicorp"}, {"name", "nope"}});
  // Discovery succeeds here and the listing fails, which is why the address in the message already
  // holds the discovered path.
  EXPECT_EQ(err(missing->Source({}, resolver(), s)),
            "✗ retrieving terraform registry version: terraform registry \"https://" + registry->host() +
                "/v1/providers/hashicorp/nope/versions\" answered HTTP 404");
  core::result::Target t;
  EXPECT_EQ(err(r->Target({}, "", nullptr, resolver(), false, t)), "Target not supported for the plugin terraform/registry");
}

TEST_F(TerraformRegistryResource, ModulesListingsAndNotes) {
  auto r = make({{"type", "module"}, {"rawstring", registry->host() + "/terraform-aws-modules/vpc/aws"}});
  core::result::Source s;
  ASSERT_EQ(err(r->Source({}, resolver(), s)), "");
  EXPECT_EQ(r->address().API(), "https://" + registry->host() + "/v1/modules/terraform-aws-modules/vpc/aws/versions");
  EXPECT_EQ(s.Information, "1.1.0");
  // The repository comes from the module's entry in the listing and decides which search Changelog
  // uses.
  EXPECT_EQ(r->scm(), "https://github.com/terraform-aws-modules/terraform-aws-vpc");

  std::string asked;
  changelog::releasenotes::Searches searches;
  searches.GitHub = [&](const std::string& owner, const std::string& repo, const std::string& from,
                        const std::string& to) -> Result<core::result::Changelogs> {
    // Records the arguments, so the test can show how the repository address was split and that
    // both versions arrive in the right order.
    asked = owner + "/" + repo + " " + from + " " + to;
    core::result::Changelogs notes;
    notes.push_back(core::result::Changelog{});
    notes.back().Title = "v1.1.0";
    return notes;
  };
  r->setSearches(searches);
  auto notes = r->Changelog("1.0.0", "1.1.0");
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(notes->at(0).Title, "v1.1.0");
  EXPECT_EQ(asked, "terraform-aws-modules/terraform-aws-vpc 1.0.0 1.1.0");
  // A resource that has listed nothing yet lists once to learn the module's repository.
  auto fresh = make({{"type", "module"}, {"rawstring", registry->host() + "/terraform-aws-modules/vpc/aws"}});
  fresh->setSearches(searches);
  // Cleared so that the check below can't pass on the text left by the earlier search.
  asked.clear();
  ASSERT_TRUE(fresh->Changelog("1.0.0", "1.1.0").has_value());
  EXPECT_EQ(asked, "terraform-aws-modules/terraform-aws-vpc 1.0.0 1.1.0");
  // A failed or empty search gives no notes.
  searches.GitHub = [](const std::string&, const std::string&, const std::string&,
                       const std::string&) -> Result<core::result::Changelogs> { return fail("refused"); };
  // The searches are handed over by value, so changing the local variable has no effect on the
  // resource until it is set again.
  r->setSearches(searches);
  EXPECT_EQ(r->Changelog("1.0.0", "1.1.0"), std::nullopt);

  auto two = make({{"type", "module"}, {"hostname", registry->host()}, {"namespace", "ns"}, {"name", "two"},
                   {"targetsystem", "aws"}});
  // The four separate keys form the same kind of address as a rawstring. The registry's answer for
  // this one does not hold exactly one module, so the listing fails before a version is picked.
  EXPECT_EQ(err(two->Source({}, resolver(), s)),
            "✗ retrieving terraform registry version: did not received exactly one module from the api");
}

TEST_F(TerraformRegistryResource, ReportConfigShowsTheSettings) {
  auto ok = make({{"type", "provider"}, {"hostname", registry->host()}, {"namespace", "hashicorp"}, {"name", "aws"}});
  const Spec* shown = ok->ReportConfig().as<Spec>();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->Hostname, registry->host());
  EXPECT_EQ(shown->Name, "aws");
  // User name and password are both masked while host and port stay readable; a plain host, as in
  // the next check, comes back unchanged.
  EXPECT_EQ(maskedHostname("user:secret@localhost:8443"), "****:****@localhost:8443");
  EXPECT_EQ(maskedHostname("registry.example.test"), "registry.example.test");
}

}  // namespace
}  // namespace korvatine::plugins::resources::terraform::registry
