/*
 * Runs the updater over small configurations held in strings and compares the complete resulting
 * text, so a stray change to spacing, comments or other blocks fails a case just as a missing edit
 * does. The helper turns failures into text as well, which lets one table hold both rewritten
 * sources and expected error messages.
 */
#include "lib/tfprovider/tfprovider.hpp"

#include <gtest/gtest.h>

namespace korvatine::tfprovider {
namespace {

// Parses, builds an updater for "aws", records the edits and renders them. The editor is built
// from the same parsed file that Update receives, since the recorded ranges are positions in that
// file. The "error: " and "parse error: " prefixes tell a failure from an edited source.
std::string update(const std::string& src, const std::string& constraint, const std::string& filename = "main.tf") {
  auto f = hcl::Parse(src, filename);
  if (!f) return "parse error: " + f.error().message();
  auto u = ProviderUpdater::New("aws", constraint);
  if (!u) return "error: " + u.error().message();
  hcl::Editor e(*f);
  if (auto st = u->Update(*f, e, filename); !st) return "error: " + st.error().message();
  return e.Bytes();
}

TEST(TfproviderUpdate, RewritesEveryPlaceOfTheProvider) {
  // Where `want` equals `in`, nothing may be added: an object without a version stays without one,
  // as does a provider block that only has a region. `"${var.v}"` and `var.v` are errors because
  // neither is a plain quoted string, while `""` is one and gets replaced.
  struct Case {
    std::string name, in, want;
  } cases[] = {
      {"object",
       "terraform {\n  required_providers {\n    aws = {\n      source = \"hashicorp/aws\" # src\n      version = \"~> 5.0\"\n    }\n  }\n}\n",
       "terraform {\n  required_providers {\n    aws = {\n      source = \"hashicorp/aws\" # src\n      version = \"~> 5.1\"\n    }\n  }\n}\n"},
      {"one-line object", "terraform {\n  required_providers {\n    aws = { version = \"1\", source = \"x\" }\n  }\n}\n",
       "terraform {\n  required_providers {\n    aws = { version = \"~> 5.1\", source = \"x\" }\n  }\n}\n"},
      {"plain string", "terraform {\n  required_providers {\n    aws = \"~> 5.0\"\n  }\n}\n",
       "terraform {\n  required_providers {\n    aws = \"~> 5.1\"\n  }\n}\n"},
      {"object without version", "terraform {\n  required_providers {\n    aws = { source = \"x\" }\n  }\n}\n",
       "terraform {\n  required_providers {\n    aws = { source = \"x\" }\n  }\n}\n"},
      {"nested version is not the key",
       "terraform {\n  required_providers {\n    aws = { x = { version = \"1\" }, version = \"2\" }\n  }\n}\n",
       "terraform {\n  required_providers {\n    aws = { x = { version = \"1\" }, version = \"~> 5.1\" }\n  }\n}\n"},
      {"two terraform blocks and provider blocks",
       "terraform {\n  required_providers {\n    aws = { version = \"1\" }\n  }\n}\n"
       "terraform {\n  required_providers {\n    aws = { version = \"2\" }\n  }\n}\n"
       "provider \"aws\" {\n  version = \"3\"\n}\nprovider \"aws\" {\n  region = \"x\"\n}\nprovider \"google\" {\n  version = \"4\"\n}\n",
       "terraform {\n  required_providers {\n    aws = { version = \"~> 5.1\" }\n  }\n}\n"
       "terraform {\n  required_providers {\n    aws = { version = \"~> 5.1\" }\n  }\n}\n"
       "provider \"aws\" {\n  version = \"~> 5.1\"\n}\nprovider \"aws\" {\n  region = \"x\"\n}\nprovider \"google\" {\n  version = \"4\"\n}\n"},
      {"template version", "terraform {\n  required_providers {\n    aws = { version = \"${var.v}\" }\n  }\n}\n",
       "error: cannot update provider \"aws\" in file \"main.tf\": its version is not a plain quoted string"},
      {"variable version", "terraform {\n  required_providers {\n    aws = { version = var.v }\n  }\n}\n",
       "error: cannot update provider \"aws\" in file \"main.tf\": its version is not a plain quoted string"},
      {"empty version", "terraform {\n  required_providers {\n    aws = { version = \"\" }\n  }\n}\n",
       "terraform {\n  required_providers {\n    aws = { version = \"~> 5.1\" }\n  }\n}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(update(c.in, "~> 5.1"), c.want) << c.name;
}

TEST(TfproviderUpdate, LockFilesAndEmptyArgumentsAndEscapes) {
  // The same text is used under two file names: as a lock file it must come back unchanged, and as
  // main.tf it is edited, so the name decides and not the content. The "dir/" prefix checks that
  // only the last path component is compared.
  const std::string lock = "terraform {\n  required_providers {\n    aws = \"1\"\n  }\n}\n";
  EXPECT_EQ(update(lock, "2", "dir/.terraform.lock.hcl"), lock);
  EXPECT_FALSE(ProviderUpdater::New("", "1"));
  EXPECT_FALSE(ProviderUpdater::New("aws", ""));
  // The constraint is data, not syntax: its quotes become \" and its "${" becomes "$${", so the
  // written value reads back as the literal text instead of an interpolation.
  EXPECT_EQ(update(lock, "\"${x}\""), "terraform {\n  required_providers {\n    aws = \"\\\"$${x}\\\"\"\n  }\n}\n");
}

}  // namespace
}  // namespace korvatine::tfprovider
