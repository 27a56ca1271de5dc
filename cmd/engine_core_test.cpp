#include "cmd/engine_core.hpp"

#include <gtest/gtest.h>

#include "pkg/core/config/config.hpp"

namespace korvatine::cmd {
namespace {

TEST(CoreEngine, OptionsReachTheRunEngine) {
  EngineOptions o;
  o.Manifests.push_back({.Manifests = {"m.yaml"}, .Values = {"v.yaml"}});
  o.Pipeline.Commit = true;
  o.Pipeline.Push = true;
  o.Pipeline.Clean = true;
  o.Pipeline.CleanGitBranches = true;
  o.Pipeline.ExistingOnly = true;
  o.Pipeline.DisableChangelog = true;
  o.Config.ValidateSchema = true;
  o.Config.DisableTemplating = true;
  o.ManifestOptions.RelativePaths = "manifest";
  o.PipelineIDs = {"a", " b"};
  o.Labels = std::map<std::string, std::string>{{"team", "core"}};
  o.ExportReportToYAML = true;
  o.DisablePelmoReport = true;
  o.GraphOutput = "graph";
  o.GraphFlavor = "mermaid";

  auto c = toCoreOptions(o);
  ASSERT_EQ(c.Manifests.size(), 1u);
  EXPECT_EQ(c.Manifests[0].Manifests, std::vector<std::string>{"m.yaml"});
  EXPECT_EQ(c.Manifests[0].Values, std::vector<std::string>{"v.yaml"});
  const auto& t = c.Pipeline.Target;
  EXPECT_TRUE(t.Commit && t.Push && t.Clean && t.CleanGitBranches && t.ExistingOnly);
  EXPECT_FALSE(t.DryRun);
  EXPECT_TRUE(c.Pipeline.DisableChangelog);
  EXPECT_TRUE(c.Config.CheckSchema);
  EXPECT_TRUE(c.Config.DisableTemplating);
  EXPECT_EQ(c.ManifestOptions.RelativePaths, "manifest");
  EXPECT_EQ(c.PipelineIDs, (std::vector<std::string>{"a", " b"}));
  EXPECT_EQ(c.Labels, (std::map<std::string, std::string>{{"team", "core"}}));
  EXPECT_TRUE(c.ExportReportToYAML);
  EXPECT_TRUE(c.DisablePelmoReport);
  EXPECT_EQ(c.GraphOutput, "graph");
  EXPECT_EQ(c.GraphFlavor, "mermaid");

  // No label filter stays no filter; dry run is the diff's.
  EngineOptions diff;
  diff.Pipeline.DryRun = true;
  auto d = toCoreOptions(diff);
  EXPECT_TRUE(d.Labels.empty());
  EXPECT_TRUE(d.Pipeline.Target.DryRun);
}

TEST(CoreEngine, SwitchesReachTheManifestLoader) {
  CoreEngine e;
  e.SetExperimental(true);
  e.SetTemplatingDiff(true);
  EXPECT_TRUE(core::config::Experimental);
  EXPECT_TRUE(core::config::TemplatingDiff);
  e.SetExperimental(false);
  e.SetTemplatingDiff(false);
  EXPECT_FALSE(core::config::Experimental);
  EXPECT_FALSE(core::config::TemplatingDiff);
}

TEST(CoreEngine, UnbuiltOperationsStayUnavailable) {
  CoreEngine e;
  auto st = e.ValidateManifests(false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "manifest validation is not available in this build yet");
  auto pulled = e.PullPolicy("ghcr.io/x/y:1", false);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().message(), "pulling a policy is not available in this build yet");
}

}  // namespace
}  // namespace korvatine::cmd
