/*
 * Finds MODULE.bazel files and renders an update manifest for each dependency that passes the
 * rules. `New` settles the root directory and version filter, which the later steps share.
 * Discovery then lists the module files, parses each into name and version pairs, filters these,
 * derives a version pattern and renders the template. A file or dependency that fails is logged
 * and skipped, whereas a failed directory walk ends the discovery with an error.
 */
#include "pkg/plugins/autodiscovery/bazel/bazel.hpp"

#include <map>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"
#include "pkg/plugins/autodiscovery/common/common.hpp"
#include "pkg/plugins/resources/bazelmod/modulefile.hpp"
#include "pkg/plugins/resources/bazelregistry/bazelregistry.hpp"
#include "pkg/plugins/utils/crawler/crawler.hpp"

namespace korvatine::plugins::autodiscovery::bazel {

namespace log = ::korvatine::core::log;
namespace crawler = utils::crawler;

namespace {

// Crawled values reach the template already escaped for their place: every
// one of them sits in a double-quoted scalar.
const std::string manifestTemplate = R"(name: "Update Bazel module {{ .ModuleName }}"
{{- if .ActionID }}
actions:
  "{{ .ActionID }}":
    title: "{{ .TargetName }}"
{{- end }}
sources:
  "{{ .SourceID }}":
    name: "Get latest version of Bazel module {{ .ModuleName }}"
    kind: bazelregistry
    spec:
      module: "{{ .ModuleName }}"
{{- if .VersionFilterKind }})" + common::VersionFilterTemplate("", '"') + R"(
{{- end }}
targets:
  "{{ .TargetID }}":
    name: "{{ .TargetName }}"
    kind: bazelmod
{{- if .ScmID }}
    scmid: "{{ .ScmID }}"
{{- end }}
    sourceid: "{{ .SourceID }}"
    spec:
      file: "{{ .ModuleFile }}"
      module: "{{ .ModuleName }}"
)";

using common::dq;

// Differs from `shouldInclude` only when there are no rules: no ignore rules ignore nothing, no
// only rules include everything.
bool shouldIgnore(const std::string& module, const std::string& version, const std::string& relPath,
                  const std::string& rootDir, const MatchingRules& rules) {
  if (rules.empty()) return false;
  return rules.isMatchingRules(rootDir, relPath, module, version);
}

bool shouldInclude(const std::string& module, const std::string& version, const std::string& relPath,
                   const std::string& rootDir, const MatchingRules& rules) {
  // Without this line an unset only list would exclude every module.
  if (rules.empty()) return true;
  return rules.isMatchingRules(rootDir, relPath, module, version);
}

}  // namespace

const record::Fields<MatchingRule>& MatchingRule::fields() {
  using R = MatchingRule;
  static const record::Fields<R> f = common::RuleFields<R>(
      "the path of the MODULE.bazel file",
      {
          common::ConstraintsField<R>("Modules", &R::Modules, "module name"),
      });
  return f;
}

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f = common::SpecFields<S>({.items = "module dependencies"});
  return f;
}

// Stops at the first bad rule and numbers rules from 1, so the entry at index 0 is reported as
// "rule 1".
Status MatchingRules::Validate() const {
  for (size_t i = 0; i < size(); ++i) {
    const auto& r = (*this)[i];
    // Such a rule would state no condition at all.
    if (r.Path.empty() && r.Modules.empty())
      return fail(format("rule %d has no valid fields (path or modules must be specified)", i + 1));
    if (r.Modules.contains("")) return fail(format("rule %d contains empty module name in modules map", i + 1));
  }
  return {};
}

// The path part of a rule is left to `AnyRuleMatches`, which gets the root and the relative path;
// the callback adds the module part.
bool MatchingRules::isMatchingRules(const std::string& rootDir, const std::string& relPath, const std::string& module,
                                    const std::string& version) const {
  return common::AnyRuleMatches(*this, rootDir, relPath, [&](const auto& rule, common::RuleCheck& check) {
    // A rule without modules adds no check here, so it is decided without looking at the module.
    // An empty module name skips the check as well.
    if (!rule.Modules.empty() && !module.empty()) check.add(crawler::MatchNameVersion(rule.Modules, module, version));
  });
}

Result<std::unique_ptr<Bazel>> Bazel::New(const Value& options, const std::string& rootDir, const std::string& scmID,
                                          const std::string& actionID) {
  auto spec = common::DecodeSpec<Spec>(options);
  if (!spec) return fail(spec.error());
  std::unique_ptr<Bazel> b(new Bazel());
  // Has to run before `spec` is moved from below, since it reads the root directory and the
  // version filter from it.
  b->root_ = common::SettleRoot(spec->RootDir, spec->VersionFilter, rootDir, scmID, actionID);
  // Without a root there is nothing to search, so construction fails here and not later during
  // discovery.
  if (b->root_.rootDir.empty()) {
    log::Errorf("%s", crawler::ErrNoWorkingDirectory.message());
    return fail(crawler::ErrNoWorkingDirectory);
  }
  b->spec_ = std::move(*spec);
  return b;
}

Result<std::vector<std::string>> Bazel::DiscoverManifests() {
  log::Heading("Bazel");
  return discoverBazelModuleManifests();
}

// Makes a name usable as a manifest key: "rules-go.core" becomes "rules_go_core". Different names
// can give the same result, as "a-b" and "a.b" do, so it identifies a module only within its own
// manifest.
std::string sanitizeID(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '-' || c == '.' || c == '/' || c == '\\') c = '_';
  return out;
}

// Returns the paths joined onto `directory` as it was given. No match gives an empty list, not an
// error.
Result<std::vector<std::string>> findModuleFiles(const std::string& directory) {
  log::Debugf("Looking for MODULE.bazel files in %q", directory);
  std::vector<std::string> found;
  // The cleaned form is used for the walk and for the comparison with `path` below, so the root is
  // recognised however it was spelled.
  const std::string root = fs::Clean(directory);
  auto visit = [&](const std::string& path, const fs::DirEntry* entry, const Error&) -> Status {
    // Without an entry there is nothing to judge. Returning success lets the walk go on, and the
    // error passed along is ignored.
    if (entry == nullptr) return {};
    if (entry->IsDir()) {
      // Skips hidden directories such as ".git" with all they contain. The root is exempt, so a
      // search that starts in a directory named ".work" still finds its files. SkipDir is a signal
      // to the walk, not a failure.
      if (path != root && entry->name.starts_with(".")) return fail(fs::SkipDir);
      return {};
    }
    // The name must match exactly, including case.
    if (entry->name != "MODULE.bazel") return {};
    auto rel = fs::Rel(root, path);
    // Falls back to the walked path when no relative one can be formed.
    std::string relPath = rel ? *rel : path;
    log::Debugf("Found MODULE.bazel file: %q", relPath);
    found.push_back(relPath);
    return {};
  };
  if (auto st = core::pipeline::autodiscovery::fswalk::WalkDir(root, visit); !st)
    return fail(errorf("walking directory %q: %w", directory, errorf("walking filesystem: %w", st.error())));
  log::Debugf("%d MODULE.bazel file(s) found", found.size());
  std::vector<std::string> paths;
  for (const auto& rel : found) {
    log::Debugf("    * %q", rel);
    paths.push_back(fs::Join(directory, rel));
  }
  return paths;
}

// Read and parse failures both name the file; the caller logs them and goes on with the next one.
Result<std::vector<dependency>> parseModuleDependencies(const std::string& path) {
  auto content = core::pipeline::autodiscovery::fswalk::ReadFile(path);
  if (!content) return fail(errorf("reading MODULE.bazel file %q: %w", path, content.error()));
  auto parsed = resources::bazelmod::ParseModuleFile(*content);
  if (!parsed) return fail(errorf("parsing MODULE.bazel file %q: %w", path, parsed.error()));
  std::vector<dependency> deps;
  // Dependencies without a version are dropped, as there is no current version from which to
  // derive a filter pattern.
  for (const auto& d : parsed->Deps)
    if (!d.Name.empty() && !d.Version.empty()) deps.push_back({d.Name, d.Version});
  return deps;
}

Result<std::vector<std::string>> Bazel::discoverBazelModuleManifests() const {
  // The search directory combines the crawl root with the spec's own root directory, while the
  // relative paths used below are formed from the crawl root.
  auto files = findModuleFiles(crawler::SearchDir(root_.rootDir, spec_.RootDir));
  if (!files) return fail(files.error());
  auto found = common::VisitFiles(root_.rootDir, *files, [&](const common::FileAt& at, auto& manifests) {
    auto deps = parseModuleDependencies(at.path);
    // Skips this file only; manifests already collected from others stay.
    if (!deps) {
      log::Debugf("skipping file %q due to: %s", at.path, deps.error().message());
      return;
    }
    for (const auto& dep : *deps) {
      // The registry source would refuse it, failing the generated pipeline.
      if (!resources::bazelregistry::IsModuleName(dep.Name)) {
        log::Debugf("Ignoring module %q from file %q, as it is no registry module name", dep.Name, at.relPath);
        continue;
      }
      // Ignore rules come first, so a module matched by both lists is left out.
      if (shouldIgnore(dep.Name, dep.Version, at.relPath, root_.rootDir, spec_.Ignore)) {
        log::Debugf("Ignoring module %q from file %q, as matching ignore rule(s)\n", dep.Name, at.relPath);
        continue;
      }
      if (!shouldInclude(dep.Name, dep.Version, at.relPath, root_.rootDir, spec_.Only)) {
        log::Debugf("Ignoring module %q from %q, as not matching only rule(s)\n", dep.Name, at.relPath);
        continue;
      }
      // The pattern is built from the version in the file, so the source looks for releases
      // relative to it. A version that the filter cannot handle skips just this module.
      auto pattern = root_.versionFilter.GreaterThanPattern(dep.Version);
      if (!pattern) {
        log::Debugf("skipping module %q due to: %s", dep.Name, pattern.error().message());
        continue;
      }
      auto manifest = getBazelModuleManifest(at.relPath, dep.Name, *pattern);
      if (!manifest) {
        log::Debugf("skipping module %q due to: %s", dep.Name, manifest.error().message());
        continue;
      }
      manifests.push_back(std::move(*manifest));
    }
  });
  log::Infof("%v manifests identified", found.size());
  return found;
}

// Renders one manifest for one module. Every value must be escaped before it goes into `params`,
// because the template places it between double quotes as it is.
Result<std::string> Bazel::getBazelModuleManifest(const std::string& relPath, const std::string& module,
                                                  const std::string& pattern) const {
  // Only the identifiers use this form; the `module` fields keep the real name. For "rules-go" the
  // target name reads `Bump Bazel module rules-go to {{ source "rules_go" }}`, which has to refer
  // to the same identifier as the source key.
  const std::string id = sanitizeID(module);
  // In the template's own form: a render converts nothing.
  std::map<std::string, tmpl::Val> params;
  // Stores the text under its key; a second call with the same key would replace the first value.
  auto set = [&](const std::string& key, std::string text) { params[key] = tmpl::Val(std::move(text)); };
  set("ActionID", dq(root_.actionID));
  set("ModuleName", dq(module));
  set("ModuleFile", dq(crawler::TargetPath(spec_.RootDir, root_.rootDir, relPath)));
  // Identifiers are keys, which the manifest never renders.
  set("SourceID", crawler::InDoubleQuotes(id));
  set("TargetID", crawler::InDoubleQuotes(id));
  set("VersionFilterKind", dq(root_.versionFilter.Kind));
  set("VersionFilterPattern", dq(pattern));
  set("VersionFilterRegex", dq(root_.versionFilter.Regex));
  set("ScmID", dq(root_.scmID));
  // The source expression stays live: the pipeline fills it in when it runs.
  set("TargetName",
      crawler::InDoubleQuotes(format("Bump Bazel module %s to {{ source %q }}", crawler::TemplateLiteral(module), id)));
  // Parsed on the first render and reused by all instances, so it must not depend on the state of
  // one crawler.
  static const crawler::ManifestTemplate parsed(manifestTemplate);
  // `params` is moved into the render and must not be used after this.
  auto out = parsed.Render(tmpl::Val::map(std::move(params)));
  if (!out) {
    log::Debugf("%s", out.error().message());
    return fail(out.error());
  }
  return out;
}

}  // namespace korvatine::plugins::autodiscovery::bazel
