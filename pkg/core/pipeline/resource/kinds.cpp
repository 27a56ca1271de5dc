// The resource kind table. Each resource kind adds its row here when it
// lands; the finished table holds exactly these 44 kinds:
//   aws/ami bazelmod bazelregistry cargopackage csv dockerdigest dockerfile
//   dockerimage file gitbranch gitcommit gittag gitea/branch gitea/release
//   gitea/tag githubrelease gitlab/branch gitlab/release gitlab/tag golang
//   golang/gomod golang/module hcl helmchart http jenkins json maven npm pypi
//   shell stash/branch stash/tag systemd temurin terraform/file terraform/lock
//   terraform/provider terraform/registry toml toolversions vulnerability/osv
//   xml yaml
// ("hcl" and "terraform/file" share the constructor and `Spec` record of the hcl kind).

#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/plugins/resources/awsami/awsami.hpp"
#include "pkg/plugins/resources/bazelmod/bazelmod.hpp"
#include "pkg/plugins/resources/bazelregistry/bazelregistry.hpp"
#include "pkg/plugins/resources/cargopackage/cargopackage.hpp"
#include "pkg/plugins/resources/csv/csv.hpp"
#include "pkg/plugins/resources/dockerdigest/dockerdigest.hpp"
#include "pkg/plugins/resources/dockerfile/dockerfile.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"
#include "pkg/plugins/resources/file/file.hpp"
#include "pkg/plugins/resources/gitbranch/gitbranch.hpp"
#include "pkg/plugins/resources/gitcommit/gitcommit.hpp"
#include "pkg/plugins/resources/forgerelease/forgerelease.hpp"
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

namespace korvatine::core::pipeline::resource {

namespace {

// "hcl" and "terraform/file" share one row.
Kind hclKind() {
  // Each call builds a separate Kind from the same two functions, so a change here reaches both
  // kinds that use it. The first function turns a spec into a resource or an error; the second
  // takes no input and supplies a default-constructed Spec. Neither captures anything, so copies
  // of the row share no state. The unnamed bool is the flag the cargopackage row calls hasScmID;
  // it has no effect here.
  return Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
                auto r = plugins::resources::hcl::Hcl::New(spec);
                // This check has to come before *r, because a failed result holds no resource to
                // move out. The plugin's error is passed on as it is, without the kind's name
                // being added.
                if (!r) return fail(r.error());
                // Ownership moves out of r into a pointer to the common base, so callers handle
                // every kind through Resource. The local r is left with nothing to free when the
                // function returns.
                return std::unique_ptr<Resource>(std::move(*r));
              },
              [] { return record::Any::of(plugins::resources::hcl::Spec{}); }};
}

}  // namespace

// Maps each kind name to the pair of functions that serve it: one builds the resource from its
// spec, the other gives a blank Spec record. The map is const, so callers look a name up with find
// or at; operator[] does not compile on it, and an unknown name can't add an empty row by
// accident. Names match whole and case-sensitively, and all keys are lowercase, the form
// LowercaseKind gives a configured kind.
const std::map<std::string, Kind>& builtinKinds() {
  // Built once, on the first call, and C++ makes that first initialisation safe when several
  // threads arrive together. Being local, the table also does not depend on the order in which
  // globals of other files are set up. The rows are copied from the initializer list into the map,
  // so Kind must stay copyable. A key written twice would silently leave just one of its rows, so
  // check for an existing name before adding one.
  static const std::map<std::string, Kind> rows{
      {"aws/ami",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // The slash in "aws/ami" is plain text within one flat key. Looking up "aws" or
              // "ami" alone finds nothing, and there is no grouping by prefix anywhere in the
              // table.
              auto r = plugins::resources::awsami::AMI::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::awsami::Spec{}); }}},
      {"bazelmod",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // The class built here and the Spec in the row's second function must belong to the
              // same plugin. Both types are hidden behind Resource and record::Any, so the
              // compiler would accept this row with the Spec of bazelregistry, and the mismatch
              // would show only at run time.
              auto r = plugins::resources::bazelmod::Bazelmod::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::bazelmod::Spec{}); }}},
      {"bazelregistry",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // Building happens when the row's function is called, not when the table is made.
              // Filling the map therefore parses no spec, and a bad bazelregistry spec can't
              // affect lookups of other kinds.
              auto r = plugins::resources::bazelregistry::Bazelregistry::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::bazelregistry::Spec{}); }}},
      {"cargopackage",
       Kind{[](const Value& spec, bool hasScmID) -> Result<std::unique_ptr<Resource>> {
              // The one row that uses the second argument: hasScmID goes to the constructor along
              // with the spec, so the same spec can be treated differently depending on the flag.
              // The other rows leave the parameter unnamed but must still declare it, since all
              // share one function signature. A new kind that depends on the flag should follow
              // this row.
              auto r = plugins::resources::cargopackage::CargoPackage::New(spec, hasScmID);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::cargopackage::Spec{}); }}},
      {"csv",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::csv::CSV::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::csv::Spec{}); }}},
      {"dockerdigest",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // The three docker kinds are independent rows with their own classes and Specs.
              // "dockerdigest", "dockerfile" and "dockerimage" share only the start of their
              // names, so a change to one row does not carry over to the others.
              auto r = plugins::resources::dockerdigest::DockerDigest::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::dockerdigest::Spec{}); }}},
      {"dockerfile",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::dockerfile::Dockerfile::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::dockerfile::Spec{}); }}},
      {"dockerimage",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::dockerimage::DockerImage::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::dockerimage::Spec{}); }}},
      {"file",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::file::File::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::file::Spec{}); }}},
      {"gitbranch",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // Not to be confused with "gitea/branch", "gitlab/branch" and "stash/branch", which
              // are built by other classes and take a BranchSpec instead of this plugin's Spec.
              auto r = plugins::resources::gitbranch::GitBranch::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::gitbranch::Spec{}); }}},
      {"gitcommit",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::gitcommit::GitCommit::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::gitcommit::Spec{}); }}},
      {"gitea/branch",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // One class, refs::Gitea, serves both the branch and the tag kind, and the factory
              // called decides which. NewBranch goes with BranchSpec and NewTag with TagSpec;
              // swapping either half would still compile, because the row hides both types.
              auto r = plugins::resources::gitea::refs::Gitea::NewBranch(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::gitea::refs::BranchSpec{}); }}},
      {"gitea/release",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // This Gitea comes from forgerelease and is a different class from the refs::Gitea
              // used by the branch and tag rows around it. Its Spec is the same type that
              // "gitlab/release" hands out, so a field added there appears in both kinds.
              auto r = plugins::resources::forgerelease::Gitea::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::forgerelease::Spec{}); }}},
      {"gitea/tag",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // The tag half of the pair: same class as "gitea/branch", but with NewTag and
              // TagSpec.
              auto r = plugins::resources::gitea::refs::Gitea::NewTag(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::gitea::refs::TagSpec{}); }}},
      {"githubrelease",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // Although it is a release kind too, this row uses its own class and the Spec of its
              // own namespace, not those of forgerelease. Its key is also written without a slash,
              // so "github/release" would not be found.
              auto r = plugins::resources::githubrelease::GitHubRelease::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::githubrelease::Spec{}); }}},
      {"gitlab/branch",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // Follows the Gitea layout: refs::Gitlab serves branches and tags through two
              // factories, while releases go through forgerelease.
              auto r = plugins::resources::gitlab::refs::Gitlab::NewBranch(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::gitlab::refs::BranchSpec{}); }}},
      {"gitlab/release",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // Shares forgerelease::Spec with "gitea/release" but builds forgerelease::Gitlab.
              // The record alone therefore can't tell the two kinds apart; the kind name has to be
              // kept next to it.
              auto r = plugins::resources::forgerelease::Gitlab::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::forgerelease::Spec{}); }}},
      {"gitlab/tag",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::gitlab::refs::Gitlab::NewTag(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::gitlab::refs::TagSpec{}); }}},
      {"gittag",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // The map orders keys by character, not by position in this list, though the two
              // agree here. "gittag" follows "gitlab/tag" because they first differ at the fourth
              // character, where 'l' comes before 't'. Moving a row changes nothing for code that
              // iterates the table.
              auto r = plugins::resources::gittag::GitTag::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::gittag::Spec{}); }}},
      {"golang",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // The bare name "golang" is a kind of its own, not a parent or fallback for
              // "golang/gomod" and "golang/module". A misspelt "golang/mod" finds no row instead
              // of ending up here.
              auto r = plugins::resources::go::language::Language::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::go::language::Spec{}); }}},
      {"golang/gomod",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::go::gomod::GoMod::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::go::gomod::Spec{}); }}},
      {"golang/module",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // The namespace is gomodule, while the header sits in go/module. Use the namespace
              // when adding code to this row, in the Spec function as well as here.
              auto r = plugins::resources::go::gomodule::GoModule::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::go::gomodule::Spec{}); }}},
      {"hcl", hclKind()},
      {"helmchart",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // Key, namespace and class differ here: "helmchart" is served by helm::Chart. The
              // key is what configurations use, so renaming the class is harmless to them while
              // renaming the key is not.
              auto r = plugins::resources::helm::Chart::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::helm::Spec{}); }}},
      {"http",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // The kind is plainly "http", but its plugin lives in the korvatinehttp namespace,
              // so a search for the kind name alone won't lead to the class.
              auto r = plugins::resources::korvatinehttp::Http::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::korvatinehttp::Spec{}); }}},
      {"jenkins",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::jenkins::Jenkins::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::jenkins::Spec{}); }}},
      {"json",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // The json, toml, xml, yaml and csv rows look alike but each has its own class and
              // Spec; none falls back to another. A new option for one format has to be added to
              // each plugin that should support it.
              auto r = plugins::resources::json::Json::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::json::Spec{}); }}},
      {"maven",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::maven::Maven::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::maven::Spec{}); }}},
      {"npm",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::npm::Npm::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::npm::Spec{}); }}},
      {"pypi",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::pypi::Pypi::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::pypi::Spec{}); }}},
      {"shell",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::shell::Shell::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::shell::Spec{}); }}},
      {"stash/branch",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // The third plugin with the branch and tag split. Unlike Gitea and GitLab it has no
              // release row, so "stash/release" is an unknown kind.
              auto r = plugins::resources::stash::refs::Stash::NewBranch(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::stash::refs::BranchSpec{}); }}},
      {"stash/tag",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::stash::refs::Stash::NewTag(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::stash::refs::TagSpec{}); }}},
      {"systemd",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::systemd::Systemd::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::systemd::Spec{}); }}},
      {"temurin",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::temurin::Temurin::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::temurin::Spec{}); }}},
      {"terraform/file", hclKind()},
      {"terraform/lock",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // Of the four terraform kinds, "terraform/file" just above reuses the hcl row, while
              // lock, provider and registry each have a class and Spec of their own. Changes to
              // hclKind() therefore reach "terraform/file" but not these three.
              auto r = plugins::resources::terraform::lock::TerraformLock::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::terraform::lock::Spec{}); }}},
      {"terraform/provider",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::terraform::provider::TerraformProvider::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::terraform::provider::Spec{}); }}},
      {"terraform/registry",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::terraform::registry::TerraformRegistry::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::terraform::registry::Spec{}); }}},
      {"toml",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::toml::Toml::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::toml::Spec{}); }}},
      {"toolversions",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::toolversions::ToolVersions::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::toolversions::Spec{}); }}},
      {"vulnerability/osv",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // The key "vulnerability/osv" mirrors the nested namespace vulnerability::osv, but
              // nothing derives one from the other; the string and the type are tied together only
              // by this row.
              auto r = plugins::resources::vulnerability::osv::Osv::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::vulnerability::osv::Spec{}); }}},
      {"xml",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              auto r = plugins::resources::xml::XML::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::xml::Spec{}); }}},
      {"yaml",
       Kind{[](const Value& spec, bool) -> Result<std::unique_ptr<Resource>> {
              // A new kind needs its header included above and a row with both functions. Copy a
              // row like this one, change the class and the Spec together, and keep the kind list
              // at the top of the file in step.
              auto r = plugins::resources::yaml::Yaml::New(spec);
              if (!r) return fail(r.error());
              return std::unique_ptr<Resource>(std::move(*r));
            },
            [] { return record::Any::of(plugins::resources::yaml::Spec{}); }}},
  };
  // Returned by reference without a copy. The static map keeps its address and contents until the
  // program shuts down, so callers may hold on to the reference or to a pointer to one row.
  // Destructors of other static objects should not rely on it, since the map may already be gone
  // by then.
  return rows;
}

}  // namespace korvatine::core::pipeline::resource
