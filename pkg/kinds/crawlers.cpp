// The crawler kind table.

#include "pkg/kinds/kinds.hpp"
#include "pkg/plugins/autodiscovery/argocd/argocd.hpp"
#include "pkg/plugins/autodiscovery/bazel/bazel.hpp"
#include "pkg/plugins/autodiscovery/cargo/cargo.hpp"
#include "pkg/plugins/autodiscovery/dockercompose/dockercompose.hpp"
#include "pkg/plugins/autodiscovery/dockerfile/dockerfile.hpp"
#include "pkg/plugins/autodiscovery/fleet/fleet.hpp"
#include "pkg/plugins/autodiscovery/flux/flux.hpp"
#include "pkg/plugins/autodiscovery/githubaction/githubaction.hpp"
#include "pkg/plugins/autodiscovery/golang/golang.hpp"
#include "pkg/plugins/autodiscovery/helm/helm.hpp"
#include "pkg/plugins/autodiscovery/helmfile/helmfile.hpp"
#include "pkg/plugins/autodiscovery/ko/ko.hpp"
#include "pkg/plugins/autodiscovery/korvatine/korvatine.hpp"
#include "pkg/plugins/autodiscovery/kubernetes/kubernetes.hpp"
#include "pkg/plugins/autodiscovery/maven/maven.hpp"
#include "pkg/plugins/autodiscovery/nomad/nomad.hpp"
#include "pkg/plugins/autodiscovery/npm/npm.hpp"
#include "pkg/plugins/autodiscovery/plugin/plugin.hpp"
#include "pkg/plugins/autodiscovery/precommit/precommit.hpp"
#include "pkg/plugins/autodiscovery/pyproject/pyproject.hpp"
#include "pkg/plugins/autodiscovery/terraform/terraform.hpp"
#include "pkg/plugins/autodiscovery/terragrunt/terragrunt.hpp"
#include "pkg/plugins/autodiscovery/woodpecker/woodpecker.hpp"

namespace korvatine::kinds {

namespace {

using core::pipeline::autodiscovery::Crawler;
using core::pipeline::autodiscovery::KindEntry;

/// A row for a crawler type C with `C::New(options, rootDir, scmID, actionID)` and settings record S.
template <class C, class S>
KindEntry kind(bool ignoreDefault = false, std::vector<std::string> alias = {}) {
  KindEntry e;
  e.newFunc = [](const Value& options, const std::string& rootDir, const std::string& scmID,
                 const std::string& actionID, const std::string&) -> Result<std::unique_ptr<Crawler>> {
    auto c = C::New(options, rootDir, scmID, actionID);
    if (!c) return fail(c.error());
    return std::unique_ptr<Crawler>(std::move(*c));
  };
  e.spec = record::Any::of(S{});
  e.ignoreDefault = ignoreDefault;
  e.alias = std::move(alias);
  return e;
}

/// The plug-in row: its constructor takes the crawler key as the module's location.
KindEntry pluginKind() {
  namespace plugin = plugins::autodiscovery::plugin;
  KindEntry e;
  e.newFunc = [](const Value& options, const std::string& rootDir, const std::string& scmID,
                 const std::string& actionID, const std::string& key) -> Result<std::unique_ptr<Crawler>> {
    auto c = plugin::Plugin::New(options, rootDir, scmID, actionID, key);
    if (!c) return fail(c.error());
    return std::unique_ptr<Crawler>(std::move(*c));
  };
  e.spec = record::Any::of(plugin::Spec{});
  e.ignoreDefault = true;
  return e;
}

/// A row for the Kubernetes crawler in the flavour `flavor`.
KindEntry kubernetesKind(const char* flavor) {
  namespace kubernetes = plugins::autodiscovery::kubernetes;
  KindEntry e;
  e.newFunc = [flavor](const Value& options, const std::string& rootDir, const std::string& scmID,
                       const std::string& actionID, const std::string&) -> Result<std::unique_ptr<Crawler>> {
    auto c = kubernetes::Kubernetes::New(options, rootDir, scmID, actionID, flavor);
    if (!c) return fail(c.error());
    return std::unique_ptr<Crawler>(std::move(*c));
  };
  e.spec = record::Any::of(kubernetes::Spec{});
  return e;
}

}  // namespace

std::map<std::string, KindEntry> CrawlerKinds() {
  namespace argocd = plugins::autodiscovery::argocd;
  namespace bazel = plugins::autodiscovery::bazel;
  namespace cargo = plugins::autodiscovery::cargo;
  namespace dockercompose = plugins::autodiscovery::dockercompose;
  namespace dockerfile = plugins::autodiscovery::dockerfile;
  namespace fleet = plugins::autodiscovery::fleet;
  namespace flux = plugins::autodiscovery::flux;
  namespace githubaction = plugins::autodiscovery::githubaction;
  namespace golang = plugins::autodiscovery::golang;
  namespace helm = plugins::autodiscovery::helm;
  namespace helmfile = plugins::autodiscovery::helmfile;
  namespace ko = plugins::autodiscovery::ko;
  namespace maven = plugins::autodiscovery::maven;
  namespace nomad = plugins::autodiscovery::nomad;
  namespace npm = plugins::autodiscovery::npm;
  namespace policies = plugins::autodiscovery::korvatine;
  namespace precommit = plugins::autodiscovery::precommit;
  namespace pyproject = plugins::autodiscovery::pyproject;
  namespace terraform = plugins::autodiscovery::terraform;
  namespace terragrunt = plugins::autodiscovery::terragrunt;
  namespace woodpecker = plugins::autodiscovery::woodpecker;
  std::map<std::string, KindEntry> t{
      {"argocd", kind<argocd::ArgoCD, argocd::Spec>()},
      {"bazel", kind<bazel::Bazel, bazel::Spec>()},
      {"cargo", kind<cargo::Cargo, cargo::Spec>()},
      {"dockercompose", kind<dockercompose::DockerCompose, dockercompose::Spec>()},
      {"dockerfile", kind<dockerfile::Dockerfile, dockerfile::Spec>()},
      {"flux", kind<flux::Flux, flux::Spec>()},
      {"github/action", kind<githubaction::GitHubAction, githubaction::Spec>()},
      {"gitea/action", kind<githubaction::GitHubAction, githubaction::Spec>(true)},
      {"golang", kind<golang::Golang, golang::Spec>(false, {"go", "golang/gomod"})},
      {"helm", kind<helm::Helm, helm::Spec>()},
      {"helmfile", kind<helmfile::Helmfile, helmfile::Spec>()},
      {"ko", kind<ko::Ko, ko::Spec>()},
      {"kubernetes", kubernetesKind(plugins::autodiscovery::kubernetes::FlavorKubernetes)},
      {"maven", kind<maven::Maven, maven::Spec>()},
      {"nomad", kind<nomad::Nomad, nomad::Spec>()},
      {"npm", kind<npm::Npm, npm::Spec>()},
      {"precommit", kind<precommit::Precommit, precommit::Spec>()},
      {"pyproject", kind<pyproject::Pyproject, pyproject::Spec>(false, {"python/uv"})},
      {"prow", kubernetesKind(plugins::autodiscovery::kubernetes::FlavorProw)},
      {"plugin", pluginKind()},
      {"rancher/fleet", kind<fleet::Fleet, fleet::Spec>()},
      {"terraform", kind<terraform::Terraform, terraform::Spec>()},
      {"terragrunt", kind<terragrunt::Terragrunt, terragrunt::Spec>()},
      {"korvatine", kind<policies::Korvatine, policies::Spec>()},
      {"woodpecker", kind<woodpecker::Woodpecker, woodpecker::Spec>()},
  };
  return t;
}

}  // namespace korvatine::kinds
