// The resource kind table: one row per kind, exactly these 44 kinds:
//   aws/ami bazelmod bazelregistry cargopackage csv dockerdigest dockerfile
//   dockerimage file gitbranch gitcommit gittag gitea/branch gitea/release
//   gitea/tag githubrelease gitlab/branch gitlab/release gitlab/tag golang
//   golang/gomod golang/module hcl helmchart http jenkins json maven npm pypi
//   shell stash/branch stash/tag systemd temurin terraform/file terraform/lock
//   terraform/provider terraform/registry toml toolversions vulnerability/osv
//   xml yaml
// ("hcl" and "terraform/file" share the constructor and `Spec` record of the hcl kind).

#include "pkg/kinds/kinds.hpp"
#include "pkg/plugins/resources/awsami/awsami.hpp"
#include "pkg/plugins/resources/bazelmod/bazelmod.hpp"
#include "pkg/plugins/resources/bazelregistry/bazelregistry.hpp"
#include "pkg/plugins/resources/cargopackage/cargopackage.hpp"
#include "pkg/plugins/resources/csv/csv.hpp"
#include "pkg/plugins/resources/dockerdigest/dockerdigest.hpp"
#include "pkg/plugins/resources/dockerfile/dockerfile.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"
#include "pkg/plugins/resources/file/file.hpp"
#include "pkg/plugins/resources/forgerelease/forgerelease.hpp"
#include "pkg/plugins/resources/gitbranch/gitbranch.hpp"
#include "pkg/plugins/resources/gitcommit/gitcommit.hpp"
#include "pkg/plugins/resources/gitea/refs/refs.hpp"
#include "pkg/plugins/resources/githubrelease/githubrelease.hpp"
#include "pkg/plugins/resources/gitlab/refs/refs.hpp"
#include "pkg/plugins/resources/gittag/gittag.hpp"
#include "pkg/plugins/resources/go/gomod/gomod.hpp"
#include "pkg/plugins/resources/go/language/language.hpp"
#include "pkg/plugins/resources/go/module/module.hpp"
#include "pkg/plugins/resources/hcl/hcl.hpp"
#include "pkg/plugins/resources/helm/helm.hpp"
#include "pkg/plugins/resources/jenkins/jenkins.hpp"
#include "pkg/plugins/resources/json/json.hpp"
#include "pkg/plugins/resources/korvatinehttp/korvatinehttp.hpp"
#include "pkg/plugins/resources/maven/maven.hpp"
#include "pkg/plugins/resources/npm/npm.hpp"
#include "pkg/plugins/resources/pypi/pypi.hpp"
#include "pkg/plugins/resources/shell/shell.hpp"
#include "pkg/plugins/resources/stash/refs/refs.hpp"
#include "pkg/plugins/resources/systemd/systemd.hpp"
#include "pkg/plugins/resources/temurin/temurin.hpp"
#include "pkg/plugins/resources/terraform/lock/lock.hpp"
#include "pkg/plugins/resources/terraform/provider/provider.hpp"
#include "pkg/plugins/resources/terraform/registry/registry.hpp"
#include "pkg/plugins/resources/toml/toml.hpp"
#include "pkg/plugins/resources/toolversions/toolversions.hpp"
#include "pkg/plugins/resources/vulnerability/osv/osv.hpp"
#include "pkg/plugins/resources/xml/xml.hpp"
#include "pkg/plugins/resources/yaml/yaml.hpp"

namespace korvatine::kinds {

namespace {

using core::pipeline::resource::Kind;
using core::pipeline::resource::Resource;

/// The row of a kind built by `make` from the settings and whether the entry
/// names an SCM; S is the kind's settings record.
template <class S, class Make>
Kind rowOf(Make make) {
  return Kind{[make](const Value& spec, bool hasScmID) -> Result<std::unique_ptr<Resource>> {
                auto r = make(spec, hasScmID);
                if (!r) return fail(r.error());
                return std::unique_ptr<Resource>(std::move(*r));
              },
              [] { return record::Any::of(S{}); }};
}

template <class S, class R>
Kind row(Result<std::unique_ptr<R>> (*make)(const Value&, bool)) {
  return rowOf<S>(make);
}

/// The row of a kind whose constructor takes the settings alone.
template <class S, class R>
Kind row(Result<std::unique_ptr<R>> (*make)(const Value&)) {
  return rowOf<S>([make](const Value& spec, bool) { return make(spec); });
}

}  // namespace

std::map<std::string, Kind> ResourceKinds() {
  namespace resources = plugins::resources;
  return {
      {"aws/ami", row<resources::awsami::Spec>(&resources::awsami::AMI::New)},
      {"bazelmod", row<resources::bazelmod::Spec>(&resources::bazelmod::Bazelmod::New)},
      {"bazelregistry", row<resources::bazelregistry::Spec>(&resources::bazelregistry::Bazelregistry::New)},
      {"cargopackage", row<resources::cargopackage::Spec>(&resources::cargopackage::CargoPackage::New)},
      {"csv", row<resources::csv::Spec>(&resources::csv::CSV::New)},
      {"dockerdigest", row<resources::dockerdigest::Spec>(&resources::dockerdigest::DockerDigest::New)},
      {"dockerfile", row<resources::dockerfile::Spec>(&resources::dockerfile::Dockerfile::New)},
      {"dockerimage", row<resources::dockerimage::Spec>(&resources::dockerimage::DockerImage::New)},
      {"file", row<resources::file::Spec>(&resources::file::File::New)},
      {"gitbranch", row<resources::gitbranch::Spec>(&resources::gitbranch::GitBranch::New)},
      {"gitcommit", row<resources::gitcommit::Spec>(&resources::gitcommit::GitCommit::New)},
      {"gitea/branch", row<resources::gitea::refs::BranchSpec>(&resources::gitea::refs::Gitea::NewBranch)},
      {"gitea/release", row<resources::forgerelease::Spec>(&resources::forgerelease::Gitea::New)},
      {"gitea/tag", row<resources::gitea::refs::TagSpec>(&resources::gitea::refs::Gitea::NewTag)},
      {"githubrelease", row<resources::githubrelease::Spec>(&resources::githubrelease::GitHubRelease::New)},
      {"gitlab/branch", row<resources::gitlab::refs::BranchSpec>(&resources::gitlab::refs::Gitlab::NewBranch)},
      {"gitlab/release", row<resources::forgerelease::Spec>(&resources::forgerelease::Gitlab::New)},
      {"gitlab/tag", row<resources::gitlab::refs::TagSpec>(&resources::gitlab::refs::Gitlab::NewTag)},
      {"gittag", row<resources::gittag::Spec>(&resources::gittag::GitTag::New)},
      {"golang", row<resources::go::language::Spec>(&resources::go::language::Language::New)},
      {"golang/gomod", row<resources::go::gomod::Spec>(&resources::go::gomod::GoMod::New)},
      {"golang/module", row<resources::go::gomodule::Spec>(&resources::go::gomodule::GoModule::New)},
      {"hcl", row<resources::hcl::Spec>(&resources::hcl::Hcl::New)},
      {"helmchart", row<resources::helm::Spec>(&resources::helm::Chart::New)},
      {"http", row<resources::korvatinehttp::Spec>(&resources::korvatinehttp::Http::New)},
      {"jenkins", row<resources::jenkins::Spec>(&resources::jenkins::Jenkins::New)},
      {"json", row<resources::json::Spec>(&resources::json::Json::New)},
      {"maven", row<resources::maven::Spec>(&resources::maven::Maven::New)},
      {"npm", row<resources::npm::Spec>(&resources::npm::Npm::New)},
      {"pypi", row<resources::pypi::Spec>(&resources::pypi::Pypi::New)},
      {"shell", row<resources::shell::Spec>(&resources::shell::Shell::New)},
      {"stash/branch", row<resources::stash::refs::BranchSpec>(&resources::stash::refs::Stash::NewBranch)},
      {"stash/tag", row<resources::stash::refs::TagSpec>(&resources::stash::refs::Stash::NewTag)},
      {"systemd", row<resources::systemd::Spec>(&resources::systemd::Systemd::New)},
      {"temurin", row<resources::temurin::Spec>(&resources::temurin::Temurin::New)},
      {"terraform/file", row<resources::hcl::Spec>(&resources::hcl::Hcl::New)},
      {"terraform/lock", row<resources::terraform::lock::Spec>(&resources::terraform::lock::TerraformLock::New)},
      {"terraform/provider", row<resources::terraform::provider::Spec>(&resources::terraform::provider::TerraformProvider::New)},
      {"terraform/registry", row<resources::terraform::registry::Spec>(&resources::terraform::registry::TerraformRegistry::New)},
      {"toml", row<resources::toml::Spec>(&resources::toml::Toml::New)},
      {"toolversions", row<resources::toolversions::Spec>(&resources::toolversions::ToolVersions::New)},
      {"vulnerability/osv", row<resources::vulnerability::osv::Spec>(&resources::vulnerability::osv::Osv::New)},
      {"xml", row<resources::xml::Spec>(&resources::xml::XML::New)},
      {"yaml", row<resources::yaml::Spec>(&resources::yaml::Yaml::New)},
  };
}

}  // namespace korvatine::kinds
