/*
 * Feeds address strings to the parsers and compares the printed forms, then checks how the two
 * environment variables change the default hosts. The last test sets and unsets process-wide
 * variables, while the provider and module tests need them unset, because an address without a
 * host takes whichever default is in force when it is parsed.
 */
#include "lib/tfaddr/tfaddr.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace korvatine::tfaddr {
namespace {

TEST(TfaddrProvider, FormsAndDefaults) {
  struct Case {
    std::string in, full, display;
  } cases[] = {
      {"hashicorp/aws", "registry.terraform.io/hashicorp/aws", "hashicorp/aws"},
      {"HashiCorp/AWS", "registry.terraform.io/hashicorp/aws", "hashicorp/aws"},
      {"Registry.Terraform.IO/hashicorp/aws", "registry.terraform.io/hashicorp/aws", "hashicorp/aws"},
      {"registry.terraform.io:443/hashicorp/aws", "registry.terraform.io/hashicorp/aws", "hashicorp/aws"},
      {"registry.opentofu.org/hashicorp/null", "registry.opentofu.org/hashicorp/null",
       "registry.opentofu.org/hashicorp/null"},
      {"LocalHost:8443/ns/my-type", "localhost:8443/ns/my-type", "localhost:8443/ns/my-type"},
  };
  for (const auto& c : cases) {
    auto p = ParseProviderSource(c.in);
    ASSERT_TRUE(p) << c.in << ": " << p.error().message();
    EXPECT_EQ(p->String(), c.full) << c.in;
    EXPECT_EQ(p->ForDisplay(), c.display) << c.in;
  }
  // Each string breaks a rule: too few or too many parts, an empty part, port 0 or 99999, an
  // underscore or a leading "-" in a host, a type with a "." or the "terraform-provider-" prefix.
  for (const char* bad : {"aws", "a/b/c/d", "/aws", "hashicorp/", "host:0/a/b", "host:99999/a/b", "ho_st/a/b",
                          "hashicorp/-aws", "hashicorp/a.ws", "hashicorp/terraform-provider-aws", "-h.io/a/b", ""}) {
    EXPECT_FALSE(ParseProviderSource(bad)) << bad;
  }
}

TEST(TfaddrModule, FormsAndErrors) {
  auto m = ParseModuleSource("terraform-aws-modules/vpc/AWS");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->RegistryPath(), "terraform-aws-modules/vpc/aws");
  EXPECT_EQ(m->String(), "registry.terraform.io/terraform-aws-modules/vpc/aws");
  EXPECT_EQ(m->ForDisplay(), "terraform-aws-modules/vpc/aws");
  m = ParseModuleSource("localhost:9000/ns/name/sys//modules/x");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->host, "localhost:9000");
  EXPECT_EQ(m->subdir, "modules/x");
  EXPECT_EQ(m->ForDisplay(), "localhost:9000/ns/name/sys//modules/x");
  // "github.com/a/b/c" has the shape host/namespace/name/system and is still refused, as is a "//"
  // with nothing after it.
  for (const char* bad : {"ns/name", "a/b/c/d/e", "github.com/a/b/c", "ns/name/sys//", "ns/na me/sys"})
    EXPECT_FALSE(ParseModuleSource(bad)) << bad;
}

TEST(TfaddrHosts, TestVariablesReplaceTheDefaultHosts) {
  EXPECT_EQ(DefaultRegistryHost(), "registry.terraform.io");
  ::setenv("KORVATINE_TEST_TERRAFORM_REGISTRY_URL", "https://localhost:4443/", 1);
  ::setenv("KORVATINE_TEST_OPENTOFU_REGISTRY_URL", "https://127.0.0.1:4444", 1);
  EXPECT_EQ(DefaultRegistryHost(), "localhost:4443");
  EXPECT_EQ(OpenTofuRegistryHost(), "127.0.0.1:4444");
  // The default host is stored in `p` at parse time, so String() below still prints localhost:4443
  // after the variable is gone.
  auto p = ParseProviderSource("hashicorp/null");
  ::unsetenv("KORVATINE_TEST_TERRAFORM_REGISTRY_URL");
  ::unsetenv("KORVATINE_TEST_OPENTOFU_REGISTRY_URL");
  // Asserted only after both variables are unset: a failed ASSERT leaves the test at once and
  // would keep them set for later tests.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->String(), "localhost:4443/hashicorp/null");
  EXPECT_EQ(OpenTofuRegistryHost(), "registry.opentofu.org");
  ::setenv("KORVATINE_TEST_TERRAFORM_REGISTRY_URL", "https://registry.example.test:4443/", 1);
  EXPECT_EQ(DefaultRegistryHost(), "registry.terraform.io");  // not on this machine
  ::unsetenv("KORVATINE_TEST_TERRAFORM_REGISTRY_URL");
}

}  // namespace
}  // namespace korvatine::tfaddr
